// The Windows form of ChildProcess against real children (tests/windows/child_helper.cc): the
// command line each argument crosses, the environment and folder it starts in, exit codes, and
// the job object: what a child starts ends with it, and a child that must die with its parent
// does so when the parent dies without a word.
#include "child_process.h"
#include "json_parse.h"
#include "json_text.h"
#include "sandbox.h"
#include "test_programs.h"
#include "windows/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <fstream>
#include <sstream>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the helper to its end and returns what it wrote on standard output.
std::string output_of(const std::vector<std::string>& argv, ChildOptions options = {}, int* status = nullptr) {
    // Neither end is inherited by default; the child gets the writing end only through stdout_fd.
    int ends[2];
    if (_pipe(ends, 64 * 1024, _O_BINARY | _O_NOINHERIT) != 0) return "<no pipe>";
    options.stdout_fd = ends[1];
    std::string error;
    auto child = ChildProcess::start(argv, options, &error);
    // Our copy of the writing end must be closed, or the reads below would never see the end of
    // the output after the child has finished.
    _close(ends[1]);
    if (!child) {
        _close(ends[0]);
        // The angle brackets put the reason for a failed start into the text the tests compare, so
        // it shows up in their failure message.
        return "<" + error + ">";
    }
    std::string output;
    char buffer[4096];
    int got;
    while ((got = _read(ends[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    _close(ends[0]);
    // Waits only after reading to the end: a child that fills the 64 KiB pipe would block on its
    // writing and never exit if nobody read.
    child->wait();
    if (status) *status = child->exit_status().value_or(-1);
    return output;
}

// Drops the carriage return that the child's text-mode output puts before each newline. Empty
// lines are kept, so a line's index stays what the helper's order of printing makes it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        result.push_back(line);
    }
    return result;
}

// A process that has ended can still be opened while someone holds a handle to it, so opening is
// not proof of life. The wait of zero asks without blocking: WAIT_TIMEOUT means it has not ended.
bool process_alive(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

TEST(WindowsChildProcess, everyArgumentArrivesAsItWasGiven) {
    // Picked for the quoting rules of a Windows command line: the empty argument, blanks, quotes,
    // backslashes before a quote or at the end, and characters that only the command interpreter
    // treats specially.
    const std::vector<std::string> arguments = {
        "plain", "", "two words", "a \"quoted\" word", "trailing\\", "back\\\\\"slash", "\\\\server\\share\\",
        "tab\there", "Grüße € 😀", "%PATH%", "&|<>^", "\"", "\\\"",
    };
    std::vector<std::string> argv = {child_helper(), "echo"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::vector<std::string> printed = lines(output_of(argv));
    ASSERT_GE(printed.size(), 1u);
    Json expected = Json::array();
    for (const std::string& argument : arguments) expected.push_back(argument);
    // One comparison of the whole list, so an argument that is lost, split or merged shows as well
    // as a changed one.
    EXPECT_EQ(printed[0], to_json_text(expected));
}

TEST(WindowsChildProcess, startsInTheFolderWithTheEnvironmentItIsGiven) {
    TempDir dir;
    const fs::path folder = dir.path() / path_from_utf8("Ordner mit Ümlaut");
    fs::create_directories(folder);
    ChildOptions options;
    options.working_directory = utf8_from_path(folder);
    options.extra_environment["plumo_child_test"] = "ja, Grüße";  // names ignore case on Windows
    const std::vector<std::string> printed = lines(output_of({child_helper(), "echo"}, options));
    // The arguments (an empty list here), the folder and the variable, one line each.
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(fs::path(path_from_utf8(printed[1])), folder);
    EXPECT_EQ(printed[2], "ja, Grüße");
}

TEST(WindowsChildProcess, anEnvironmentValueOfOursIsReplacedNotDoubled) {
    SetEnvironmentVariableW(L"PLUMO_CHILD_TEST", L"ours");
    ChildOptions options;
    options.extra_environment["PLUMO_CHILD_TEST"] = "the child's";
    EXPECT_EQ(lines(output_of({child_helper(), "echo"}, options)).at(2), "the child's");
    // Started without an override, the child sees our value, which shows that the one before did
    // not change our own environment.
    EXPECT_EQ(lines(output_of({child_helper(), "echo"})).at(2), "ours");
    // Null removes the variable, so later tests do not inherit it.
    SetEnvironmentVariableW(L"PLUMO_CHILD_TEST", nullptr);
}

TEST(WindowsChildProcess, reportsExitCodesAndEndings) {
    int status = -1;
    output_of({child_helper(), "exit", "7"}, {}, &status);
    EXPECT_EQ(status, 7);

    std::string error;
    auto sleeper = ChildProcess::start({child_helper(), "sleep"}, {}, &error);
    ASSERT_TRUE(sleeper) << error;
    EXPECT_TRUE(sleeper->running());
    EXPECT_FALSE(sleeper->wait_for(100ms));
    sleeper->terminate();
    EXPECT_TRUE(sleeper->wait_for(5s));
    // A terminated child reports 128 plus the signal's number, 128 + 15 = 143, the way a POSIX
    // shell would.
    EXPECT_EQ(sleeper->exit_status(), 128 + SIGTERM);
    EXPECT_TRUE(sleeper->has_exited());
}

TEST(WindowsChildProcess, aMissingProgramIsNamedWithTheReason) {
    std::string error;
    EXPECT_FALSE(ChildProcess::start({"no-such-program-anywhere"}, {}, &error));
    EXPECT_EQ(error, "cannot start no-such-program-anywhere: No such file or directory");
    EXPECT_FALSE(ChildProcess::start({"C:\\no\\such\\folder\\program.exe"}, {}, &error));
    // Only the beginning is compared; the system's reason for a missing folder is left open.
    EXPECT_NE(error.find("cannot start C:\\no\\such\\folder\\program.exe"), std::string::npos);
}

TEST(WindowsChildProcess, findsProgramsOnThePathWithTheirExtension) {
    const std::optional<std::string> cmd = find_program("cmd");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(fs::path(*cmd).filename().string().size(), 7u);  // cmd.exe, in whatever case
    EXPECT_TRUE(find_program(*cmd));
    EXPECT_FALSE(find_program("C:\\no\\such\\program"));
    EXPECT_FALSE(find_program(""));
}

TEST(WindowsChildProcess, runsThroughTheCommandInterpreterWhenAsked) {
    ChildOptions options;
    options.through_command_interpreter = true;
    int status = -1;
    // The interpreter's built-in echo prints the quotes it was given. They also keep the & from
    // splitting the line into two commands.
    EXPECT_EQ(lines(output_of({"echo", "one & two"}, options, &status)).at(0), "\"one & two\"");
    EXPECT_EQ(status, 0);
    output_of({"exit", "/b", "5"}, options, &status);
    EXPECT_EQ(status, 5);
}

// The helper starts this grandchild without die_with_parent, so it is the signal to the group that
// must end it.
TEST(WindowsChildProcess, whatTheChildStartsEndsWithItsGroup) {
    int ends[2];
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT), 0);
    ChildOptions options;
    options.new_session = true;
    options.stdout_fd = ends[1];
    std::string error;
    auto child = ChildProcess::start({child_helper(), "spawn-sleeper"}, options, &error);
    _close(ends[1]);
    ASSERT_TRUE(child) << error;
    char buffer[64] = {};
    // A single read, since the helper goes on for a minute after printing the pid and reading to
    // the end would wait for it. The last byte stays zero to end the string.
    ASSERT_GT(_read(ends[0], buffer, sizeof buffer - 1), 0);
    _close(ends[0]);
    const DWORD grandchild = static_cast<DWORD>(std::stoul(buffer));
    ASSERT_TRUE(process_alive(grandchild));
    child->signal_group(SIGKILL);
    EXPECT_TRUE(child->wait_for(5s));
    EXPECT_TRUE(wait_until([&] { return !process_alive(grandchild); }, 5s));
}

// The helper ends itself with TerminateProcess, so none of its destructors run and it cannot stop
// the sleeper itself.
TEST(WindowsChildProcess, aChildToldToDieWithItsParentDiesWhenTheParentIsKilled) {
    const std::vector<std::string> printed = lines(output_of({child_helper(), "orphan"}));
    ASSERT_EQ(printed.size(), 1u) << (printed.empty() ? "" : printed[0]);
    const DWORD orphan = static_cast<DWORD>(std::stoul(printed[0]));
    EXPECT_TRUE(wait_until([&] { return !process_alive(orphan); }, 5s));
}

TEST(WindowsChildProcess, aHeldGroupStandsStillUntilItGoesOn) {
    TempDir dir;
    const fs::path count_file = dir / "count";
    std::string error;
    auto child = ChildProcess::start({child_helper(), "tick", utf8_from_path(count_file)}, {}, &error);
    ASSERT_TRUE(child) << error;
    // The helper empties the file before each write, so a read can find nothing; the value then
    // stays -1, as it does before the file exists.
    auto count = [&] {
        std::ifstream in(count_file);
        long long value = -1;
        in >> value;
        return value;
    };
    ASSERT_TRUE(wait_until([&] { return count() > 3; }, 10s));
    child->signal_group(SIGSTOP);
    // Lets a write already under way finish before the count is taken as the standing one.
    std::this_thread::sleep_for(100ms);
    const long long held = count();
    // At 10 ms a tick a running child would count up to about 40 further in this time.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(count(), held);
    child->signal_group(SIGCONT);
    EXPECT_TRUE(wait_until([&] { return count() > held + 3; }, 5s));
}

}  // namespace
}  // namespace plumo::test
