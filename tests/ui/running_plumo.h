// The real plumomain program run as a child process, for the tests of what survives its
// restarts, and the state files it leaves.
#pragma once

#include "child_process.h"
#include "download_test_support.h"
#include "process_table.h"
#include "rpc_client.h"
#include "secret_store.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace plumo::test {

using namespace std::chrono_literals;

// No engine of the program runs (an aria2c with the program's RPC port; a test's own aria2c,
// a seeder say, does not count).
inline bool no_engine_running() {
    for (const pid_t pid : running_processes_named("aria2c")) {
        for (const std::string& argument : command_line_of(pid)) {
            if (argument == "--rpc-listen-port=6801") return false;
        }
    }
    return true;
}

class RunningPlumo {
public:
    // `arguments` go to the program (torrent files, magnet links).
    explicit RunningPlumo(const std::vector<std::string>& arguments = {}) {
        // The port of the engine of an earlier run must be free again.
        EXPECT_TRUE(wait_until(no_engine_running, 15s));
        std::string error;
        std::vector<std::string> command{(build_root() / "src" / "plumomain").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        process_ = ChildProcess::start(command, {}, &error);
        EXPECT_TRUE(process_) << error;
    }
    ~RunningPlumo() {
        if (process_ && process_->running()) {
            ::kill(process_->pid(), SIGINT);
            if (!process_->wait_for(15s)) process_->kill();
        }
    }
    ChildProcess& process() { return *process_; }

    // The desktop's way in: the application's exported "quit" action on the session bus.
    void quit() {
        ASSERT_TRUE(wait_until(
            [] {
                return std::system("gdbus call --session --dest org.plumo.Plumo --object-path "
                                   "/org/plumo/Plumo --method org.gtk.Actions.Activate quit '[]' "
                                   "'{}' >/dev/null 2>&1") == 0;
            },
            15s, 200ms));
        ASSERT_TRUE(process_->wait_for(20s));
        EXPECT_TRUE(wait_until(no_engine_running, 15s));
    }

    // Whether its engine answers within `limit`.
    bool engine_answers(std::chrono::seconds limit = 30s) {
        return wait_until([&] {
            try {
                engine_client()->get_downloads();
                return true;
            } catch (const RpcError&) {
                return false;
            }
        }, limit);
    }

    // A client of the program's own engine, with the secret it keeps in the secret store.
    std::shared_ptr<Aria2Client> engine_client() {
        const auto secret = open_platform_secret_store()->lookup("local_rpc_secret");
        return Aria2Client::create("http://127.0.0.1", "6801", secret.value_or(""));
    }

private:
    std::unique_ptr<ChildProcess> process_;
};

// url -> paused, for every state file in the state folder; with the files' names.
struct SavedStates {
    std::map<std::string, bool> paused_by_url;
    std::set<std::string> names;
    std::set<std::string> filenames;   // the downloads' own
};

inline SavedStates saved_states() {
    SavedStates saved;
    for (const std::filesystem::path& file : state_files_in(records_dir())) {
        // The running program replaces files while this looks: one listed may be gone.
        std::ifstream stream(file, std::ios::binary);
        if (!stream) continue;
        const std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const Json state = Json::parse(text, nullptr, false);
        if (!state.is_object()) continue;
        saved.paused_by_url[state.value("url", "")] = state.value("paused", false);
        saved.names.insert(file.filename().string());
        saved.filenames.insert(state.value("filename", ""));
    }
    return saved;
}

}  // namespace plumo::test
