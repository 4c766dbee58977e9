// The Windows platform pieces under Wine: the Run key entry, the shut-down command through an
// injected runner, and the installer at exit run for real from folders whose names hold the
// command interpreter's operators and variables.
#include "platform/autostart_util.h"
#include "platform/shutdown.h"
#include "platform/tray_program.h"
#include "platform/windows/pending_installer.h"
#include "platform/windows/shutdown_runner.h"
#include "sandbox.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nothing comes back both for a missing value and for one that is not plain text: the query
// accepts any type, so the REG_SZ test afterwards is what turns other types away.
std::optional<std::wstring> run_value() {
    wchar_t data[4096];
    DWORD bytes = sizeof data;
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"PlumoAutostart",
                     RRF_RT_ANY, &type, data, &bytes) != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    return std::wstring(data);
}

std::wstring own_path() {
    wchar_t buffer[MAX_PATH];
    // The returned length sets the string's size, so nothing after the path in the buffer gets in.
    return std::wstring(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
}

TEST(WindowsAutostart, TheRunKeyHoldsTheQuotedProgramPath) {
    // Clears an entry left by an earlier run, so that the next call surely finds none and answers
    // 1.
    unset_autostart();
    EXPECT_EQ(unset_autostart(), 1) << "removing a missing entry is a failure";
    ASSERT_EQ(set_autostart(), 0);
    EXPECT_EQ(run_value(), L"\"" + own_path() + L"\"");
    EXPECT_EQ(set_autostart(), 0) << "setting it again";
    EXPECT_EQ(unset_autostart(), 0);
    EXPECT_EQ(run_value(), std::nullopt);
}

TEST(WindowsShutdown, TheInterpreterIsGivenTheShutdownCommand) {
    std::string seen;
    set_power_off_runner([&](const std::string& arguments) {
        seen = arguments;
        return Status::success();
    });
    // Starts without a value, so a callback that was not called (nullopt) differs from one called
    // with the empty text that means success.
    std::optional<std::string> answer;
    request_power_off([&](const std::string& failure) { answer = failure; });
    EXPECT_EQ(seen, "/d /c shutdown -s -t 0");
    EXPECT_EQ(answer, "");

    set_power_off_runner([](const std::string&) { return Status::failure("refused"); });
    request_power_off([&](const std::string& failure) { answer = failure; });
    EXPECT_EQ(answer, "refused");
}

TEST(WindowsTrayProgramPath, ThePackagedTrayProgramElseTrayWindowsBesideTheProgram) {
    TempDir dir;
    const fs::path before = fs::current_path();
    // The packaged tray program is looked for under the current folder, so an empty one gives the
    // fallback first.
    fs::current_path(dir.path());
    // Not packaged: the tray program as laid out before packaging, beside this program.
    EXPECT_EQ(tray_program_path(), fs::path(own_path()).parent_path() / "tray" / "tray_windows.exe");
    fs::create_directories(dir.path() / "tray");
    // An empty file will do: the path is chosen by what exists, and nothing here starts it.
    write_file(dir.path() / "tray" / "plumo-tray.exe", "");
    EXPECT_EQ(tray_program_path(), dir.path() / "tray" / "plumo-tray.exe");
    // Goes back before `dir` is destroyed, since Windows does not remove a folder that is a
    // process's current one.
    fs::current_path(before);
}

// A file that does not exist yet reads as empty text, which lets wait_for_lines poll before the
// first record is written.
std::string read_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits until `file` holds `lines` lines (or a while has passed).
std::string wait_for_lines(const fs::path& file, int lines) {
    std::string text;
    // At most 100 rounds of 100 ms, about 10 seconds; after that the caller gets what there is and
    // its comparison shows the difference.
    for (int i = 0; i < 100; ++i) {
        text = read_lines(file);
        if (std::count(text.begin(), text.end(), '\n') >= lines) break;
        std::this_thread::sleep_for(100ms);
    }
    return text;
}

class WindowsPendingInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        const char* helper = std::getenv("PLUMO_RECORD_HELPER");
        ASSERT_TRUE(helper);
        // Every character the interpreter could read as an operator or a variable, but for
        // | < >, which no Windows name holds.
        const fs::path folder = dir.path() / "in & out (x) ^ %PATH% !PATH! 100%";
        fs::create_directories(folder / "P&Q %OS%");
        installer = folder / "plumoUpdate-v1&calc.exe";
        program = folder / "P&Q %OS%" / "plumomain.exe";
        // One helper plays both parts; the records tell them apart by their arguments.
        fs::copy_file(helper, installer);
        fs::copy_file(helper, program);
        record = dir.path() / "record.txt";
        // Set in this process's environment, from which the started programs inherit it.
        _putenv_s("PLUMO_CHECK_RECORD", record.string().c_str());
    }
    // An empty value removes the variable, so a failure asked for by one test does not reach the
    // next.
    void TearDown() override { _putenv_s("PLUMO_CHECK_FAIL", ""); }

    TempDir dir;
    fs::path installer, program, record;
};

TEST_F(WindowsPendingInstaller, TheInstallerRunsWithItsFlagsAndThenTheProgram) {
    ASSERT_TRUE(start_pending_installer(installer.string(), program).ok());
    // The installer's line carries its five flags; the program's is a bare "run", as it is started
    // without arguments.
    EXPECT_EQ(wait_for_lines(record, 2),
              "run [/SILENT] [/SUPPRESSMSGBOXES] [/SP-] [/NOICONS] [/MERGETASKS=!desktopicon]\nrun\n");
}

TEST_F(WindowsPendingInstaller, AFailedInstallerStartsNoProgram) {
    // Must come before the start, as a child gets its environment when it is created.
    _putenv_s("PLUMO_CHECK_FAIL", "1");
    ASSERT_TRUE(start_pending_installer(installer.string(), program).ok());
    const std::string first = wait_for_lines(record, 1);
    // That something does not start can only be seen by waiting: a program wrongly started has
    // this long to add a second line.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(read_lines(record), "run [/SILENT] [/SUPPRESSMSGBOXES] [/SP-] [/NOICONS] [/MERGETASKS=!desktopicon]\n");
}

}  // namespace
}  // namespace plumo::test
