/*
 * Starts real aria2c processes, and small programs such as sh and sleep, to check what a child is
 * given, what it can reach and how it ends. The launch tests go through start_local_engine, which
 * writes the secret into a configuration file in a private folder and returns a StartedEngine
 * record, and then talk to the engine over RPC. They share one fixed port and the user's
 * configuration paths in the test HOME, so each engine has to be stopped and each file removed
 * before the next test. The ChildProcess tests cover the layer below: start errors, exit status,
 * environment, session and inherited descriptors.
 */
#include "child_process.h"
#include "engine_fixture.h"
#include "engine_launch.h"
#include "held_descriptors.h"
#include "listening_socket.h"
#include "port_holder.h"
#include "process_table.h"
#include "random_secret.h"
#include "rpc_client.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::aria2c_path;
using test::command_line_of;
using test::HeldDescriptors;
using test::open_descriptors;
using test::process_runs;
using test::started_child_descriptors;
using test::LocalEngine;
using test::read_file;
using test::TempDir;
using test::wait_until;
using test::write_file;

// Both the content and the order count, since the tests compare this list with the start of the
// command line word by word. The port must agree with the one in local_client.
const std::vector<std::string> kFixedArguments = {
    "--enable-rpc",
    "--rpc-listen-port=6801",
    "--follow-torrent=false",
    "--allow-overwrite=false",
    "--auto-file-renaming=true",
    "--min-split-size=1M",
    "--http-accept-gzip=true",
    "--disk-cache=128M",
    "--bt-enable-lpd=true",
    "--bt-hash-check-seed=true",
    "--enable-peer-exchange=true",
    "--enable-dht=true",
    "--enable-dht6=true",
    "--peer-agent=Transmission/3.00",
    "--peer-id-prefix=-TR3000-",
    "--split=32",
    "--max-connection-per-server=16",
    "--bt-max-peers=250",
    "--bt-request-peer-speed-limit=5M",
    "--bt-tracker-connect-timeout=10",
    "--bt-tracker-interval=30",
    "--bt-save-metadata=true",
};

// Gone, or ended and waiting to be reaped by whoever adopted it.
bool process_has_ended(pid_t pid) { return !process_runs(pid); }

// A path that can't be examined gives 0, which matches none of the modes expected here. The mask
// drops the file type and keeps the permission bits with setuid, setgid and sticky.
mode_t permissions_of(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::shared_ptr<Aria2Client> local_client(const std::string& secret) {
    return Aria2Client::create("http://localhost", "6801", secret);
}

// A started engine that is shut down however the test ends.
struct EngineGuard {
    // A reference and not a copy: when a test lets a new engine take over the record, the guard
    // stops that one. The record must therefore be declared before the guard.
    StartedEngine& engine;
    std::shared_ptr<Aria2Client> client;
    // A start that failed leaves no process, and then there is nothing to stop.
    ~EngineGuard() {
        if (engine.process) test::stop_engine(*client, *engine.process);
    }
};

// Removes a configuration file a test put into the private HOME.
struct FileGuard {
    fs::path path;
    // The overload with an error code doesn't throw, which matters in a destructor, and a file
    // that is already gone is no error to it.
    ~FileGuard() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// ---------------------------------------------------------------------------------------------

TEST(EngineCommandLine, IsTheProgramThenTheFixedArgumentsInOrder) {
    // 22 fixed arguments and the program make 23 words, and the fallocate argument makes 24.
    for (const auto& [with_fallocate, expected_size] : {std::pair{false, 23u}, {true, 24u}}) {
        SCOPED_TRACE(with_fallocate);
        auto command = engine_command_line("/opt/engine/aria2c", with_fallocate);
        // Has to stop the test on a mismatch, because the comparison below reads as many words as
        // kFixedArguments has without checking where the command ends.
        ASSERT_EQ(command.size(), expected_size);
        EXPECT_EQ(command.front(), "/opt/engine/aria2c");
        EXPECT_TRUE(std::equal(kFixedArguments.begin(), kFixedArguments.end(), command.begin() + 1));
        if (with_fallocate) {
            EXPECT_EQ(command.back(), "--file-allocation=falloc");
        }
    }
}

TEST(EngineCommandLine, ThisLinuxSystemOffersPosixFallocate) {
    EXPECT_TRUE(system_has_posix_fallocate());
}

TEST(LocalEngineLaunch, RunsWithExactlyTheFixedCommandLineInASessionOfItsOwn) {
    LocalEngine engine;
    const pid_t pid = engine.process().pid();

    auto expected = engine_command_line(aria2c_path(), system_has_posix_fallocate());
    ASSERT_EQ(expected.size(), 24u);  // the fallocate argument on this system
    EXPECT_EQ(command_line_of(pid), expected);
    // A session leader's session id is its own pid. In a session apart, the engine isn't reached
    // by the signals a terminal sends to the program's process group, such as Ctrl-C.
    EXPECT_EQ(getsid(pid), pid);
}

TEST(LocalEngineLaunch, SecretStaysOffTheCommandLineButGuardsTheEngine) {
    LocalEngine engine;
    for (const auto& argument : command_line_of(engine.process().pid()))
        EXPECT_EQ(argument.find(engine.secret()), std::string::npos) << argument;

    // The right secret must work first, or the refusals below would prove nothing.
    EXPECT_FALSE(engine.client()->version().empty());

    // The kind and the text matter as much as the exception: an engine that can't be reached
    // raises RpcError too, and that would say nothing about the secret.
    auto expect_refused = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "the engine accepted a request without the secret";
        } catch (const RpcError& error) {
            EXPECT_EQ(error.kind(), RpcError::Kind::engine);
            EXPECT_STREQ(error.what(), "Unauthorized");
        }
    };
    expect_refused([&] { local_client("")->version(); });
    // The right secret with one character added, so a comparison of the beginning alone would be
    // noticed.
    expect_refused([&] { local_client(engine.secret() + "x")->version(); });
}

// What confirming the engine's listener once rests on: while the engine runs, no other socket
// can listen on its port, not even one that asks to share it.
TEST(LocalEngineLaunch, WhileItRunsItsListenerIsItsOwnAndCannotBeShared) {
    LocalEngine engine;
    EXPECT_EQ(local_port_holder(kLocalEnginePort, engine.process().pid()), PortHolder::child);
    // The answer is relative to the pid asked about: the same listener belongs to someone else
    // when this process is named as the owner.
    EXPECT_EQ(local_port_holder(kLocalEnginePort, getpid()), PortHolder::someone_else);
    // Loopback and wildcard addresses in both families, because a listener on one of them need not
    // stand in the way of a listener on another.
    for (const char* address : {"127.0.0.1", "::1", "0.0.0.0", "::"}) {
        SCOPED_TRACE(address);
        const int fd = test::listen_on(address, kLocalEnginePort, /*share_port=*/true);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(errno, EADDRINUSE);
        // Reached only when the check above has failed. An open listener would keep the port from
        // the tests that follow.
        if (fd >= 0) close(fd);
    }
}

TEST(LocalEngineLaunch, SecretFileIsPrivateAndGoneAfterForgetting) {
    TempDir runtime;
    const std::string secret = make_random_secret();
    std::string error;
    StartedEngine engine = start_local_engine(aria2c_path(), secret, runtime.path(), &error);
    ASSERT_TRUE(engine.process) << error;
    EngineGuard guard{engine, local_client(secret)};

    // Copied now, because forget_secret_file empties the member and the folder's absence is
    // checked afterwards.
    const fs::path folder = engine.secret_folder;
    const fs::path config = folder / "aria2" / "aria2.conf";
    EXPECT_EQ(folder.parent_path(), runtime.path());
    EXPECT_EQ(permissions_of(folder), 0700u);
    EXPECT_EQ(permissions_of(config), 0600u);
    // The secret is the only line as long as the user has no configuration file of their own.
    EXPECT_EQ(read_file(config), "rpc-secret=" + secret + "\n");

    // The engine must have read its configuration before the file goes, and an engine that answers
    // has done so.
    test::wait_for_engine(*guard.client, *engine.process);
    engine.forget_secret_file();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(engine.secret_folder.empty());
    EXPECT_FALSE(guard.client->version().empty());  // the engine read it long ago
}

// An engine started in place of one that ended is reached through the same record, and so
// through every check that asks it, only once its own port is confirmed.
TEST(LocalEngineLaunch, ANewEngineTakesTheEndedOnesPlaceInItsRecord) {
    TempDir runtime;
    const std::string secret = make_random_secret();
    std::string error;
    // Shared, because the client's listener check is made from the same record and must see the
    // replacement later on.
    auto record = std::make_shared<StartedEngine>(start_local_engine(aria2c_path(), secret, runtime.path(), &error));
    ASSERT_TRUE(record->process) << error;
    EngineGuard guard{*record, local_client(secret)};
    auto gated = local_client(secret);
    // This client asks the record before it trusts the port, while the guard's client has no such
    // check and can stop the engine in any state.
    gated->set_listener_check(own_engine_check(record));
    auto own_port = [](StartedEngine& engine) {
        return wait_until([&] { return local_port_holder(kLocalEnginePort, engine.process->pid()) == PortHolder::child; });
    };
    ASSERT_TRUE(own_port(*record));
    // Confirmed only after the port was seen in the hands of this very process. The gated client
    // is used from here on.
    record->confirm_port();
    test::wait_for_engine(*gated, *record->process);

    const pid_t old = record->process->pid();
    ::kill(old, SIGKILL);
    // The signal takes effect in its own time, so the test waits until the record notices the end.
    // The port must also be free before the next engine can listen on it.
    ASSERT_TRUE(wait_until([&] { return !record->answers_on_its_port(); }));
    // The gated client must refuse as soon as the engine has ended, whoever might listen on the
    // port by then.
    EXPECT_THROW(gated->version(), RpcError);

    StartedEngine fresh = start_local_engine(aria2c_path(), secret, runtime.path(), &error);
    ASSERT_TRUE(fresh.process) << error;
    ASSERT_TRUE(own_port(fresh));
    // The new engine's port is confirmed while it is still a record of its own, so the shared
    // record never takes over an unconfirmed engine.
    fresh.confirm_port();
    // Read before the move below, after which fresh is no longer to be relied on.
    const fs::path folder = fresh.secret_folder;
    record->take_over(std::move(fresh));
    EXPECT_NE(record->process->pid(), old);
    EXPECT_EQ(record->secret_folder, folder);
    EXPECT_TRUE(record->answers_on_its_port());
    // The old client goes on working without a new check being set, since its check follows the
    // record.
    test::wait_for_engine(*gated, *record->process);
    EXPECT_FALSE(gated->version().empty());
}

// The engine shares nothing with the program but its standard descriptors: not the
// connections other parts of it hold, to the engine or anywhere, and no file.
TEST(LocalEngineLaunch, TheEngineHoldsNoDescriptorOfOurs) {
    TempDir runtime;
    HeldDescriptors held(runtime / "held");
    ASSERT_TRUE(held.complete());
    test::SecondEngine other(test::free_local_port());  // an engine, and a client holding a connection to it
    // A call makes sure the connection to the other engine has really been opened.
    other.client()->version();
    const std::string secret = make_random_secret();
    std::string error;
    StartedEngine engine = start_local_engine(aria2c_path(), secret, runtime.path(), &error);
    ASSERT_TRUE(engine.process) << error;
    EngineGuard guard{engine, local_client(secret)};
    const std::set<std::string> kept = held.ours_beyond_standard();
    // An engine that holds its port is past the exec, so the list read next is that of aria2c and
    // not of a child still on its way there.
    ASSERT_TRUE(wait_until([&] { return local_port_holder(kLocalEnginePort, engine.process->pid()) == PortHolder::child; }));
    const std::map<int, std::string> fds = open_descriptors(engine.process->pid());
    const std::map<int, std::string> mine = open_descriptors(getpid());
    for (int fd : {0, 1, 2}) {
        ASSERT_TRUE(fds.count(fd)) << fd;
        // Same number and same target: the engine writes where this program writes.
        EXPECT_EQ(fds.at(fd), mine.at(fd)) << fd;
    }
    // Compared by target and not by number, since an inherited file would give itself away under
    // whatever number it has.
    for (const auto& [fd, target] : fds) EXPECT_FALSE(kept.count(target)) << "the engine holds our " << fd << " " << target;
}

TEST(LocalEngineLaunch, CarriesTheUsersOwnConfigurationFileOver) {
    // aria2c reads ~/.aria2/aria2.conf when it exists and the XDG file otherwise; both must
    // still take effect, and a secret in them must not replace ours.
    struct Case {
        const char* label;
        fs::path user_file;
        bool needs_conf_path;
    };
    const fs::path home = test::home_dir();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset, and the default is then .config in the home
    // folder.
    const fs::path xdg_base = xdg && *xdg ? fs::path(xdg) : home / ".config";
    const Case cases[] = {
        {"XDG file", xdg_base / "aria2" / "aria2.conf", false},
        {"legacy file", home / ".aria2" / "aria2.conf", true},
    };
    for (const auto& [label, user_file, needs_conf_path] : cases) {
        SCOPED_TRACE(label);
        // Set up before the file is written, so that it goes even when an ASSERT leaves the test.
        // It also clears the XDG file before the round with the legacy one.
        FileGuard user_file_guard{user_file};
        // Without a line break added in between, the secret would be glued to the user's last
        // line, and neither would be read as meant.
        write_file(user_file, "max-concurrent-downloads=3\nrpc-secret=the-users-own");  // no final newline

        TempDir runtime;
        const std::string secret = make_random_secret();
        std::string error;
        StartedEngine engine = start_local_engine(aria2c_path(), secret, runtime.path(), &error);
        ASSERT_TRUE(engine.process) << error;
        EngineGuard guard{engine, local_client(secret)};
        const fs::path our_file = engine.secret_folder / "aria2" / "aria2.conf";

        auto expected = engine_command_line(aria2c_path(), system_has_posix_fallocate());
        // The legacy file wins over the XDG one, so when it exists the engine has to be pointed to
        // our file by name. The argument comes after all the fixed ones.
        if (needs_conf_path) expected.push_back("--conf-path=" + our_file.string());
        EXPECT_EQ(command_line_of(engine.process->pid()), expected);

        test::wait_for_engine(*guard.client, *engine.process);
        // Shows that the user's setting reached the running engine and not just the file.
        EXPECT_EQ(guard.client->global_options().value("max-concurrent-downloads", ""), "3");
        // The file holds two secrets in this case, and the user's must not open the engine.
        EXPECT_THROW(local_client("the-users-own")->version(), RpcError);
    }
}

// A folder stopped the start, a pipe held it before the engine was started.
TEST(LocalEngineLaunch, AUsersConfigurationThatIsNoFileIsNamedAndLeftOut) {
    const fs::path user_file = test::home_dir() / ".aria2" / "aria2.conf";
    for (const test::OddFile kind : test::kOddFiles) {
        SCOPED_TRACE(test::odd_file_name(kind));
        FileGuard user_file_guard{user_file};
        fs::create_directories(user_file.parent_path());
        test::make_odd_file(user_file, kind);

        TempDir runtime;
        const std::string secret = make_random_secret();
        std::string error;
        // Only the start is captured, and the text is fetched before the first ASSERT, so no early
        // return can leave the output captured.
        testing::internal::CaptureStdout();
        StartedEngine engine = start_local_engine(aria2c_path(), secret, runtime.path(), &error);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(engine.process) << error;
        EngineGuard guard{engine, local_client(secret)};
        EXPECT_NE(printed.find(user_file.string() + " is a "), std::string::npos) << printed;
        // Nothing of the odd file is carried over: the configuration is the same as for a user who
        // has none.
        EXPECT_EQ(read_file(engine.secret_folder / "aria2" / "aria2.conf"), "rpc-secret=" + secret + "\n");
        test::wait_for_engine(*guard.client, *engine.process);
    }
}

TEST(LocalEngineLaunch, MissingProgramGivesTheReasonAndLeavesNoSecretBehind) {
    TempDir runtime;
    std::string error;
    StartedEngine engine =
        start_local_engine("/nonexistent/aria2c", make_random_secret(), runtime.path(), &error);
    // The folder for the secret is made inside runtime, so an empty runtime shows that a failed
    // start clears up after itself.
    EXPECT_FALSE(engine.process);
    EXPECT_EQ(error, "cannot start /nonexistent/aria2c: No such file or directory");
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}

TEST(LocalEngineLaunch, EngineEndsWhenItsParentIsKilled) {
    TempDir runtime;
    const std::string secret = make_random_secret();
    // Carries the engine's pid from the forked process back to the test, which has no other way to
    // learn it.
    int pid_pipe[2];
    ASSERT_EQ(pipe(pid_pipe), 0);

    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The engine's parent: starts it, reports its pid and waits to be killed.
        close(pid_pipe[0]);
        std::string error;
        // The record lives until this process is killed, because the loop below never returns. No
        // destructor gets to stop the engine.
        StartedEngine engine = start_local_engine(aria2c_path(), secret, runtime.path(), &error);
        // -1 reports a failed start, which the test turns into a failure instead of waiting for an
        // engine that never comes.
        pid_t engine_pid = engine.process ? engine.process->pid() : -1;
        (void)!write(pid_pipe[1], &engine_pid, sizeof engine_pid);
        while (true) pause();
    }
    // With our copy of the writing end closed, a forked process that dies early makes the read
    // return 0 instead of blocking for good.
    close(pid_pipe[1]);
    pid_t engine_pid = -1;
    ASSERT_EQ(read(pid_pipe[0], &engine_pid, sizeof engine_pid),
              static_cast<ssize_t>(sizeof engine_pid));
    close(pid_pipe[0]);
    ASSERT_GT(engine_pid, 0);

    // Killed only once the engine is fully up, so it is the running engine that must go.
    EXPECT_TRUE(wait_until([&] {
        // While the engine is starting the call throws, which here only means not yet.
        try {
            return !local_client(secret)->version().empty();
        } catch (const RpcError&) {
            return false;
        }
    }));
    ASSERT_FALSE(process_has_ended(engine_pid));

    // SIGKILL can't be caught, so the parent has no chance to stop the engine on its way out. The
    // engine has to end without its help.
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    // The engine isn't our child, so it can't be waited for with waitpid. Its pid is polled
    // instead, and a zombie counts as ended.
    EXPECT_TRUE(wait_until([&] { return process_has_ended(engine_pid); }));

    if (!process_has_ended(engine_pid)) kill(engine_pid, SIGKILL);  // keep the port free
}

// ---------------------------------------------------------------------------------------------

TEST(ChildProcessStart, ProgramThatCannotRunGivesTheSystemsReason) {
    TempDir folder;
    write_file(folder / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::string program;
        std::string expected_error;
    };
    // A bare name that is nowhere in the search path, a path that doesn't exist, and a file that
    // is there but has no execute permission.
    const Case cases[] = {
        {"plumo-no-such-program", "cannot start plumo-no-such-program: No such file or directory"},
        {"/nonexistent/program", "cannot start /nonexistent/program: No such file or directory"},
        {(folder / "not-executable").string(),
         "cannot start " + (folder / "not-executable").string() + ": Permission denied"},
    };
    for (const auto& [program, expected_error] : cases) {
        SCOPED_TRACE(program);
        std::string error;
        auto child = ChildProcess::start({program}, {}, &error);
        // The reason has to come from start itself. A child that began and then failed would be a
        // result of another kind.
        EXPECT_FALSE(child);
        EXPECT_EQ(error, expected_error);
    }
}

TEST(ChildProcessStart, ReportsHowTheChildEnded) {
    struct Case {
        std::vector<std::string> argv;
        bool kill_it;
        int expected_status;
    };
    // A normal end gives the program's own code, and an end by signal gives 128 plus its number,
    // so SIGKILL, which is 9, gives 137.
    const Case cases[] = {
        {{"sh", "-c", "exit 0"}, false, 0},
        {{"sh", "-c", "exit 3"}, false, 3},
        {{"sleep", "30"}, true, 128 + SIGKILL},
    };
    for (const auto& [argv, kill_it, expected_status] : cases) {
        SCOPED_TRACE(argv.back());
        std::string error;
        auto child = ChildProcess::start(argv, {}, &error);
        ASSERT_TRUE(child) << error;
        if (kill_it) {
            // A wait that runs out must leave the child as it was: still running and without an
            // exit status.
            EXPECT_FALSE(child->wait_for(std::chrono::milliseconds(50)));
            EXPECT_TRUE(child->running());
            EXPECT_FALSE(child->exit_status());
            child->kill();
        }
        child->wait();
        EXPECT_FALSE(child->running());
        EXPECT_EQ(child->exit_status(), expected_status);
        child->terminate();  // harmless once reaped: its pid is never signalled again
        child->kill();
    }
}

TEST(ChildProcessStart, AppliesEnvironmentWorkingFolderAndSession) {
    TempDir folder;
    ChildOptions options;
    options.extra_environment["PLUMO_TEST_VALUE"] = "from the parent";
    // HOME is normally set already, so this checks that an extra value replaces the inherited one.
    options.extra_environment["HOME"] = "/replaced/home";
    options.working_directory = folder.path().string();
    options.new_session = true;
    std::string error;
    // Both files have relative names and so land in the working folder. $$ is the shell's pid, and
    // ps pads its column with blanks, which tr removes before the comparison.
    auto child = ChildProcess::start(
        {"sh", "-c", "printf '%s|%s|%s' \"$PLUMO_TEST_VALUE\" \"$HOME\" \"$(pwd)\" > out; "
                     "ps -o sid= -p $$ | tr -d ' ' > sid"},
        options, &error);
    ASSERT_TRUE(child) << error;
    const pid_t pid = child->pid();
    child->wait();
    EXPECT_EQ(child->exit_status(), 0);
    // The temporary folder may be reached through a symbolic link, while pwd can report the
    // resolved path, hence the canonical form.
    EXPECT_EQ(read_file(folder / "out"),
              "from the parent|/replaced/home|" + fs::canonical(folder.path()).string());
    // A session id equal to the child's pid means that the child leads a new session.
    EXPECT_EQ(read_file(folder / "sid"), std::to_string(pid) + "\n");
}

// Whatever this process holds open (libraries open descriptors without close-on-exec), a child
// gets its standard input, output and error and nothing else.
TEST(ChildProcessStart, TheChildGetsNoDescriptorButItsStandardOnes) {
    TempDir folder;
    HeldDescriptors held(folder / "held");
    ASSERT_TRUE(held.complete());
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    // Both ends of a pipe show the same target, so this text identifies the pipe in the child's
    // list whichever number it has there.
    const std::string output_pipe = open_descriptors(getpid()).at(output[1]);
    for (const bool redirected : {false, true}) {
        SCOPED_TRACE(redirected ? "output to a pipe" : "our standard descriptors");
        ChildOptions options;
        if (redirected) options.stdout_fd = output[1];
        std::string error;
        auto child = ChildProcess::start({"sleep", "30"}, options, &error);
        ASSERT_TRUE(child) << error;
        const std::map<int, std::string> fds = started_child_descriptors(child->pid());
        const std::map<int, std::string> mine = open_descriptors(getpid());
        // The count catches a stray descriptor of any kind, and the loop below then checks what
        // the three are.
        EXPECT_EQ(fds.size(), 3u);
        for (int fd : {0, 1, 2}) {
            ASSERT_TRUE(fds.count(fd)) << fd;
            // Redirecting the output replaces descriptor 1 alone; 0 and 2 stay those of this
            // process.
            EXPECT_EQ(fds.at(fd), redirected && fd == 1 ? output_pipe : mine.at(fd)) << fd;
        }
        child->kill();
        child->wait();
    }
    close(output[0]);
    close(output[1]);
}

// In a process of its own, where a filter makes every close_range fail as an older kernel's
// would: starts a child while descriptors are held, and exits with 0 when the child got only
// its standard three.
[[noreturn]] void start_a_child_without_close_range(const fs::path& folder) {
    // Loads the system call number and compares it. On close_range the next instruction runs and
    // fails the call with ENOSYS; on any other call that instruction is skipped and the call is
    // allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without the first setting, the kernel accepts a filter only from a privileged process. A
    // filter can't be taken off again, which is why all this needs a process of its own.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        _exit(2);
    // Makes sure the filter is at work. Otherwise the child could be started by way of close_range
    // and the test would pass without trying the other way.
    if (close_range(3, ~0U, 0) == 0 || errno != ENOSYS) _exit(3);
    HeldDescriptors held(folder / "held");
    if (!held.complete()) _exit(4);
    std::string error;
    auto child = ChildProcess::start({"sleep", "30"}, {}, &error);
    if (!child) _exit(5);
    const std::size_t open = started_child_descriptors(child->pid()).size();
    child->kill();
    child->wait();
    // 2 to 5 name the step of the preparation that failed, and 10 and above carry the count, so 14
    // means that the child had four descriptors.
    _exit(open == 3 ? 0 : 10 + static_cast<int>(open));
}

// Where the kernel has no close_range, the list in /proc/self/fd serves.
TEST(ChildProcessStart, WithoutCloseRangeTheChildGetsNoDescriptorOfOursEither) {
    // In this style the test program is run afresh for the death test, instead of going on from a
    // fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir folder;
    EXPECT_EXIT(start_a_child_without_close_range(folder.path()), testing::ExitedWithCode(0), "");
}

TEST(ChildProcessStart, DestructorEndsAChildThatStillRuns) {
    std::string error;
    auto child = ChildProcess::start({"sleep", "30"}, {}, &error);
    ASSERT_TRUE(child) << error;
    // Kept because the object that knows the pid is gone after the reset.
    const pid_t pid = child->pid();
    child.reset();
    // Checked at once and without polling: the destructor may return only when the child has
    // ended.
    EXPECT_TRUE(process_has_ended(pid));
}

TEST(FindProgram, SearchesPathAndChecksNamesWithASlash) {
    auto sh = find_program("sh");
    ASSERT_TRUE(sh);
    EXPECT_EQ(sh->front(), '/');
    EXPECT_EQ(fs::path(*sh).filename(), "sh");
    // A name with a slash isn't searched for, so a path that was found comes back unchanged.
    EXPECT_EQ(find_program(*sh), sh);
    EXPECT_FALSE(find_program("plumo-no-such-program"));
    EXPECT_FALSE(find_program("/nonexistent/sh"));
    EXPECT_FALSE(find_program(""));
}

}  // namespace
}  // namespace plumo
