// Watching the engine the window drives.
//
// Local engine: when aria2c ends while Plumo is not ending, the user is told once, a new
// engine is started with the same command line and secret and the same check of who holds
// its port as at the start, and every unfinished regular download is handed back to it under
// its own gid, so that the rows go on. An engine that keeps failing soon after its start is
// given up after a few tries (EngineRestartPolicy); its downloads then show Retry, and a
// download that needs the engine later brings on one more run of tries.
//
// Remote engine: asked every few seconds whether it answers; while it does not, the sidebar
// and the rows say so, and when it answers again the rows go on, except those whose download
// the remote no longer has, which show Retry.
//
// Threads: the supervisor is made, used and destroyed on the main loop;
// wait_until_engine_answers (below) serves any thread. The local engine's end is seen by the
// main loop waiting on the child's end descriptor (a timer where there is none; one waitid,
// which leaves a running child as it is); a new engine is
// started on the main thread, whose end ends it too; waiting for it to answer, its global
// options and the hand-back run on the supervisor's worker, and only then does the window's
// engine record take the new process, so that nothing else asks the new engine about a
// download before it has it again. The remote engine is asked on the worker.
#pragma once

#include "download/engine_readiness.h"
#include "engine_restart_policy.h"
#include "json_text.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

namespace plumo {

struct DownloadContext;
struct StartedEngine;

class EngineSupervisor {
public:
    // `runtime_directory` is where a new local engine gets its configuration file.
    EngineSupervisor(DownloadContext& context, std::filesystem::path runtime_directory);
    // Stops watching; a restart under way ends within its engine's start limit.
    ~EngineSupervisor();
    EngineSupervisor(const EngineSupervisor&) = delete;
    EngineSupervisor& operator=(const EngineSupervisor&) = delete;

    // Main loop: whether the remote engine answered the last question (always true locally).
    bool remote_answering() const { return remote_answering_; }

    // Main loop: the local engine has ended and a new one is on its way (its end may not have
    // been seen yet), so that a download it had comes back with it.
    bool local_engine_coming_back() const;
    // How many new local engines have taken over so far. Any thread.
    unsigned engines_taken_over() const { return taken_over_; }

    // Main loop: a download needs the local engine after the tries ended: one more run.
    void start_again_if_given_up();

private:
    // Main loop.
    void watch_local_engine();
    bool local_engine_check();
    void engine_ended();
    void start_new_engine();
    void new_engine_failed(EngineReadiness readiness, const std::string& start_error);
    void new_engine_ready(const std::shared_ptr<StartedEngine>& fresh, int handed_back);
    void give_up();
    void remote_engine_changed(bool answering, const std::vector<std::string>& lost_gids);

    // The worker.
    void bring_up(std::shared_ptr<StartedEngine> fresh, Json appconf);
    void ask_remote_engine(std::stop_token stop);

    DownloadContext& context_;
    const std::filesystem::path runtime_directory_;
    EngineRestartPolicy policy_;
    guint timer_ = 0;                // the watch of the local engine's end
    bool restarting_ = false;        // a new start is planned or under way
    bool end_seen_ = false;          // the current engine's end has been dealt with
    std::string last_failure_;       // why the last new start failed, for the user
    bool remote_answering_ = true;
    std::atomic<bool> ending_{false};
    std::atomic<unsigned> taken_over_{0};
    std::shared_ptr<void> alive_ = std::make_shared<int>(0);
    std::jthread worker_;
};

// Any thread, for a download that needs the local engine while it is not there (being started
// again, or given up, which brings on one more run of tries): waits until the engine answers,
// `limit` passes, the window ends or `give_up` says so. True when it answers; at once in
// remote mode and while the engine answers.
bool wait_until_engine_answers(DownloadContext& context, std::chrono::milliseconds limit,
                               const std::function<bool()>& give_up);

}  // namespace plumo
