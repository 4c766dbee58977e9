// The engine session: one worker that asks the engine, every half second (every second while
// the window is hidden), for the figures of every active download in one call over one
// kept-alive connection, reads them into flat records as the answer's text comes, and hands
// only the downloads whose figures changed to the main loop in one post, where each download
// takes its own and runs its progress step (a few milliseconds' worth per turn of the main loop; the next
// tick waits until all of them are taken). The calls that change something (add, pause, resume, remove)
// and the watcher's listing run on the same worker as queued jobs, each before the next tick,
// and hand their outcome back to the main loop. So do the changes of the engine's global
// options, which use their own request form on the worker's own HTTP transport. Pauses and
// resumes queued one after the other go to the engine together, a few dozen to an exchange.
//
// Threads: `follow`, `queue`, `queue_exchange` and `queue_calls` from any thread. The worker makes the
// engine requests, with short time-outs, never holding a lock across them; the progress steps
// and the outcomes run on the main loop. A download is asked all its fields (one tellStatus,
// and a torrent its peers) only when something about it changed: it is new, it left the
// active list, its size became known, its first bytes came, or the watcher's listing shows
// a new status. A download paused in the engine is not asked again until it is resumed or the
// watcher's listing shows it changed; one that completed, failed or left is no longer asked at
// all. Each download's calls are written once and reused.
#pragma once

#include "calls_together.h"
#include "http_transport.h"
#include "json_text.h"
#include "status_batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace plumo {

class Aria2Client;
class DownloadThread;
struct DownloadContext;

class EngineSession {
public:
    explicit EngineSession(DownloadContext& context);
    // Stops the worker and waits for the request under way, which its time-outs bound.
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // From the next tick on, `task`'s engine download is asked for and its progress step runs
    // with each answer, until the step or the task ends it.
    void follow(const std::shared_ptr<DownloadThread>& task);

    // What a job hands back to run on the main loop afterwards (empty: nothing); it does not
    // run once the window has gone.
    using Outcome = std::function<void()>;
    // A job gets the session's own client of the engine that `api` talks to.
    using Job = std::function<Outcome(Aria2Client& engine)>;
    // Runs `job` on the worker, in the order queued, before the next status tick and no
    // earlier than `delay` from now. A job still queued when the session ends is dropped.
    void queue(std::shared_ptr<Aria2Client> api, Job job,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // A job for a request outside the JSON-RPC client: it gets the worker's own transport,
    // whose connection stays open from one such job to the next. Queued with the others, so
    // it keeps its place among them.
    using ExchangeJob = std::function<Outcome(HttpTransport& transport)>;
    void queue_exchange(ExchangeJob job);
    // A job made of engine calls alone, such as a pause and the refresh after it. The
    // `calls` of such jobs due one after the other for the same engine go in one exchange,
    // and their `then` calls in a second one once the engine has answered the first (so that
    // a refresh sees the change carried out). Each job's `done` gets the answers to its own
    // calls and then to its `then` calls, in their order, on the worker. The outcomes of the
    // jobs served together reach the main loop in one post. Like `queue`, no earlier than
    // `delay` from now.
    using CallsDone = std::function<Outcome(std::vector<CallAnswer> answers)>;
    void queue_calls(std::shared_ptr<Aria2Client> api, std::vector<EngineCall> calls, std::vector<EngineCall> then,
                     CallsDone done, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Waits until no job that is due is queued or under way, at most `limit`; whether it came
    // to that. Not on the main loop when the jobs' outcomes are awaited there.
    bool wait_until_served(std::chrono::milliseconds limit);
    // Adds the torrent file at `path` with `options` (an object); `done` runs on the main loop
    // with the engine's refusal, or "" when it took the file.
    void add_torrent(std::shared_ptr<Aria2Client> api, std::string path, Json options,
                     std::function<void(const std::string& refusal)> done);

    // The engine watcher's listing, by gid: a download not running whose status there is
    // another one (resumed or removed by another client), or which is no longer listed, is
    // asked again at the next tick. Any thread.
    void take_listing(const StatusesByGid& statuses);

    // Whether the window is on screen: while it is hidden (background mode) nobody reads the
    // rows, and the ticks come once a second instead of twice. From the next tick on; any
    // thread.
    void set_window_shown(bool shown);

private:
    struct Followed {
        std::weak_ptr<DownloadThread> task;
        std::string last_status;     // as the engine last answered
        // Paused in the engine and by its task, and the listing showed nothing new since:
        // not asked.
        bool resting = false;
        // All its fields are asked at the next tick (files, folder, torrent fields): it is
        // new, its status or size changed, its first bytes came, or the watcher's listing
        // shows it changed. Otherwise a regular download is read from the tick's one listing
        // of the active downloads, and one that is not active is not asked.
        bool full_due = true;
        // Its figures as last handed to the main loop: a tick hands on only what changed.
        ListedFigures seen;
        // Its calls for all fields as last written, with the gid and the engine client they
        // were written for. Shared with the tick's request, which runs without the lock.
        std::string gid;
        const Aria2Client* written_for = nullptr;
        bool with_peers = false;
        std::shared_ptr<const std::string> full_calls;
    };
    struct Queued {
        std::chrono::steady_clock::time_point due;
        std::shared_ptr<Aria2Client> api;
        Job job;
        ExchangeJob exchange;        // instead of `api` and `job`
        std::vector<EngineCall> calls;  // with `api`, instead of `job`
        std::vector<EngineCall> then;
        CallsDone calls_done;
    };
    void push(Queued queued);
    void run(std::stop_token stop);
    // Runs the jobs that are due, in their order.
    void serve_jobs(const std::stop_token& stop);
    // `first` and the calls jobs for its engine due right after it, taken from the queue
    // together; the outcomes of them all.
    std::vector<Outcome> serve_calls(Queued first);
    void tick();
    // With mutex_: no followed download is to be asked at the next tick.
    bool nothing_to_ask_locked() const;
    // The session's own client of the engine `api` talks to: short time-outs, its own
    // connection.
    std::shared_ptr<Aria2Client> session_client(const std::shared_ptr<Aria2Client>& api);

    DownloadContext& context_;
    std::mutex mutex_;               // guards followed_, jobs_ and serving_
    std::condition_variable_any wake_;  // a job was queued
    std::condition_variable served_;    // a job was served
    bool serving_ = false;              // a job taken from the queue is under way
    std::vector<Followed> followed_;
    std::deque<Queued> jobs_;
    unsigned long long queued_ = 0;  // jobs ever queued, so a wait sees a new one
    // The worker's own.
    std::vector<std::pair<std::weak_ptr<Aria2Client>, std::shared_ptr<Aria2Client>>> clients_;
    bool failing_ = false;
    std::atomic<bool> window_shown_{true};
    HttpTransport exchange_transport_;  // the worker's own, for the exchange jobs
    // The last batch has not reached the main loop yet: a busy main loop gets no pile of them.
    std::shared_ptr<std::atomic<bool>> batch_pending_ = std::make_shared<std::atomic<bool>>(false);
    std::jthread worker_;
};

}  // namespace plumo
