// The engine session: one worker that asks the engine, every half second, for the status of
// every regular download the window follows, in one exchange over one kept-alive connection,
// and hands all the answers to the main loop in one post, where each download takes its own
// and runs its progress step.
//
// Threads: `follow` from any thread. The worker makes the engine requests, with short
// time-outs, never holding the lock of the followed list across them; the progress steps
// run on the main loop. A download paused in the engine is asked only now and then until it
// is resumed; one that completed, failed or left is no longer asked at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace plumo {

class Aria2Client;
class DownloadThread;
class MainWindow;

class EngineSession {
public:
    explicit EngineSession(MainWindow& win);
    // Stops the worker and waits for the request under way, which its time-outs bound.
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // From the next tick on, `task`'s engine download is asked for and its progress step runs
    // with each answer, until the step or the task ends it.
    void follow(const std::shared_ptr<DownloadThread>& task);

private:
    struct Followed {
        std::weak_ptr<DownloadThread> task;
        std::string last_status;     // as the engine last answered
        unsigned rest_ticks = 0;     // ticks left before a paused download is asked again
    };
    void run(std::stop_token stop);
    void tick();
    // The session's own client of the engine `api` talks to: short time-outs, its own
    // connection.
    std::shared_ptr<Aria2Client> session_client(const std::shared_ptr<Aria2Client>& api);

    MainWindow& win_;
    std::mutex mutex_;               // guards followed_
    std::vector<Followed> followed_;
    // The worker's own.
    std::vector<std::pair<std::weak_ptr<Aria2Client>, std::shared_ptr<Aria2Client>>> clients_;
    bool failing_ = false;
    // The last batch has not reached the main loop yet: a busy main loop gets no pile of them.
    std::shared_ptr<std::atomic<bool>> batch_pending_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread worker_;
};

}  // namespace plumo
