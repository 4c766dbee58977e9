#include "download/engine_session.h"

#include "download/download_context.h"
#include "download/thread.h"
#include "download/torrent_guard.h"
#include "gobject_ptr.h"
#include "log.h"
#include "state_file.h"
#include "status_batch.h"
#include "thread_name.h"
#include "torrent_metadata.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <utility>

namespace plumo {

namespace {

// Whether a status names its first file's path (the engine may name it only once the server
// has answered).
bool has_named_file(const Json& status) {
    if (!status.is_object()) return true;
    auto files = status.find("files");
    if (files == status.end() || !files->is_array() || files->empty()) return true;
    const Json& first = files->front();
    if (!first.is_object()) return true;
    auto path = first.find("path");
    return path != first.end() && path->is_string() && !path->get_ref<const std::string&>().empty();
}

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTick{500};
// A regular download's full answer comes every tenth tick (5 s) between its changes of status.
constexpr unsigned kMovingOnlyTicks = 9;
// The answer for every download has to come back well within a few ticks, and the window's
// end waits for a request under way.
constexpr HttpTimeouts kSessionTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(4000)};
// How long one turn of the main loop spends on a tick's answers. A thousand downloads
// answering in full at once (just added, or all changing status) take several times that;
// the rest comes in the next turns, so that the window never freezes for them.
constexpr std::chrono::milliseconds kApplyBudget{8};
// How long the worker sleeps without any job while nothing is asked of the engine.
constexpr std::chrono::minutes kRestingWait{10};

// An answer with its download's record as it was when the answer came: a refresh of a pause
// or resume that comes after it, before the main loop takes it, is newer.
struct Answered {
    std::weak_ptr<DownloadThread> task;
    StatusAnswer answer;
    std::uint64_t record_when_answered;
};

// A tick's answers on their way through the main loop. The next tick waits for the last of
// them, so that no newer answer overtakes one of these.
struct AnsweredTick {
    std::shared_ptr<std::atomic<bool>> pending;
    std::vector<Answered> answers;
    std::size_t next = 0;
};

void apply_answers(DownloadContext& context, const std::shared_ptr<AnsweredTick>& tick) {
    if (!context.events.window_open()) {
        tick->pending->store(false);
        return;
    }
    const auto turn_ends = Clock::now() + kApplyBudget;
    while (tick->next < tick->answers.size()) {
        Answered& each = tick->answers[tick->next++];
        // Each record takes its answer's values over.
        if (auto task = each.task.lock()) task->session_step(std::move(each.answer), each.record_when_answered);
        if (tick->next < tick->answers.size() && Clock::now() >= turn_ends) {
            context.post([&context, tick] { apply_answers(context, tick); });
            return;
        }
    }
    tick->pending->store(false);
    context.session_tick_applied.notify();
}

}  // namespace

EngineSession::EngineSession(DownloadContext& context)
    : context_(context), worker_([this](std::stop_token stop) { run(stop); }) {}

EngineSession::~EngineSession() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void EngineSession::follow(const std::shared_ptr<DownloadThread>& task) {
    {
        std::lock_guard lock(mutex_);
        followed_.push_back({task});
        ++queued_;  // a worker asleep with nothing to ask has something now
    }
    wake_.notify_all();
}

void EngineSession::queue(std::shared_ptr<Aria2Client> api, Job job, std::chrono::milliseconds delay) {
    push({Clock::now() + delay, std::move(api), std::move(job), nullptr});
}

void EngineSession::queue_exchange(ExchangeJob job) {
    push({Clock::now(), nullptr, nullptr, std::move(job)});
}

void EngineSession::queue_calls(std::shared_ptr<Aria2Client> api, std::vector<EngineCall> calls,
                                std::vector<EngineCall> then, CallsDone done, std::chrono::milliseconds delay) {
    Queued queued{Clock::now() + delay, std::move(api), nullptr, nullptr};
    queued.calls = std::move(calls);
    queued.then = std::move(then);
    queued.calls_done = std::move(done);
    push(std::move(queued));
}

void EngineSession::push(Queued queued) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(queued));
        ++queued_;
    }
    wake_.notify_all();
}

void EngineSession::add_torrent(std::shared_ptr<Aria2Client> api, std::string path, Json options,
                                std::function<void(const std::string& refusal)> done) {
    queue(std::move(api), [path = std::move(path), options = std::move(options), done = std::move(done),
                           &writer = *context_.record_writer, own_folder = context_.appdir,
                           folder = state_folder(context_.appdir)](Aria2Client& engine) -> Outcome {
        std::string refusal;
        std::string torrent;
        if (Status read = read_torrent_file(path, torrent); !read) {
            refusal = "cannot read " + path + ": " + read.message();
        } else {
            try {
                refuse_torrent_into_own_folder(engine, torrent, options, own_folder);
                // Its metadata is kept beside its record, so that it comes back after a restart.
                add_torrent_keeping_metadata(engine, writer, folder, torrent, options);
            } catch (const RpcError& refused) {
                refusal = refused.what();
            }
        }
        return [done, refusal] { done(refusal); };
    });
}

void EngineSession::run(std::stop_token stop) {
    name_this_thread("plumo-session");
    auto next = Clock::now();
    while (!stop.stop_requested()) {
        serve_jobs(stop);
        if (stop.stop_requested()) break;
        if (Clock::now() >= next) {
            tick();
            next += kTick;
            // A tick that took longer than the period is not made up for with a burst.
            if (const auto now = Clock::now(); next < now) next = now;
            continue;
        }
        std::unique_lock lock(mutex_);
        // With nothing to ask (nothing followed, or only downloads at rest) no tick is due:
        // the worker sleeps until a job or a download to follow comes.
        const bool nothing_to_ask = nothing_to_ask_locked();
        auto until = nothing_to_ask ? Clock::now() + kRestingWait : next;
        for (const Queued& each : jobs_) until = std::min(until, each.due);
        // A job queued meanwhile may be due before then.
        wake_.wait_until(lock, stop, until, [this, seen = queued_] { return queued_ != seen; });
        // What woke it (a resume, the watcher's listing) may have given a download at rest
        // something to ask: a tick right after the jobs.
        if (nothing_to_ask) next = Clock::now();
    }
}

bool EngineSession::wait_until_served(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return served_.wait_for(lock, limit, [this] {
        const auto now = Clock::now();
        return !serving_ && std::none_of(jobs_.begin(), jobs_.end(), [now](const Queued& each) { return each.due <= now; });
    });
}

void EngineSession::serve_jobs(const std::stop_token& stop) {
    // However the loop ends, a wait for the served jobs sees it.
    struct EndServing {
        EngineSession& session;
        ~EndServing() {
            {
                std::lock_guard lock(session.mutex_);
                session.serving_ = false;
            }
            session.served_.notify_all();
        }
    } end_serving{*this};
    while (!stop.stop_requested()) {
        Queued due;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            auto found = std::find_if(jobs_.begin(), jobs_.end(), [now](const Queued& each) { return each.due <= now; });
            if (found == jobs_.end()) return;
            due = std::move(*found);
            jobs_.erase(found);
            serving_ = true;
        }
        if (!due.api && !due.exchange) continue;
        std::vector<Outcome> outcomes;
        try {
            if (due.calls_done) {
                outcomes = serve_calls(std::move(due));
            } else {
                outcomes.push_back(due.exchange ? due.exchange(exchange_transport_) : due.job(*session_client(due.api)));
            }
        } catch (const std::exception& failure) {
            log_line(std::string("An engine request of the download session failed: ") + failure.what());
        }
        std::erase_if(outcomes, [](const Outcome& outcome) { return !outcome; });
        if (outcomes.empty()) continue;
        context_.post([&context = context_, outcomes = std::move(outcomes)] {
            if (!context.events.window_open()) return;
            for (const Outcome& outcome : outcomes) outcome();
        });
    }
}

std::vector<EngineSession::Outcome> EngineSession::serve_calls(Queued first) {
    // A few dozen pauses in one exchange. The refreshes after them wait until the engine
    // has carried every one of them out, which takes it a few milliseconds a download (it
    // writes each one's control file): well within the session's time-outs.
    constexpr std::size_t kMostCallsTogether = 128;
    std::vector<Queued> together;
    std::size_t count = first.calls.size() + first.then.size();
    together.push_back(std::move(first));
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // Only those due next: a job of another kind between them keeps its place.
        for (auto each = jobs_.begin(); each != jobs_.end();) {
            if (each->due > now) {
                ++each;
                continue;
            }
            const std::size_t its = each->calls.size() + each->then.size();
            if (!each->calls_done || each->api != together.front().api || count + its > kMostCallsTogether) break;
            count += its;
            together.push_back(std::move(*each));
            each = jobs_.erase(each);
        }
    }
    // The changes first, all together; then what is asked after them, in a second exchange,
    // by which time the engine has carried the changes out (a pause takes effect only once
    // the engine's loop has gone round).
    std::vector<EngineCall> changes, after;
    std::vector<std::pair<std::size_t, std::size_t>> own;  // each job's number of calls and then calls
    own.reserve(together.size());
    for (Queued& each : together) {
        own.emplace_back(each.calls.size(), each.then.size());
        for (EngineCall& call : each.calls) changes.push_back(std::move(call));
        for (EngineCall& call : each.then) after.push_back(std::move(call));
    }
    Aria2Client& engine = *session_client(together.front().api);
    std::vector<CallAnswer> changed = ask_together(engine, changes);
    std::vector<CallAnswer> asked = ask_together(engine, after);
    std::vector<Outcome> outcomes;
    outcomes.reserve(together.size());
    std::size_t changed_at = 0, asked_at = 0;
    for (std::size_t job = 0; job < together.size(); ++job) {
        const auto [calls, then] = own[job];
        std::vector<CallAnswer> its;
        its.reserve(calls + then);
        for (std::size_t i = 0; i < calls; ++i) its.push_back(std::move(changed[changed_at++]));
        for (std::size_t i = 0; i < then; ++i) its.push_back(std::move(asked[asked_at++]));
        try {
            outcomes.push_back(together[job].calls_done(std::move(its)));
        } catch (const std::exception& failure) {
            log_line(std::string("An engine request of the download session failed: ") + failure.what());
        }
    }
    return outcomes;
}

std::shared_ptr<Aria2Client> EngineSession::session_client(const std::shared_ptr<Aria2Client>& api) {
    std::erase_if(clients_, [](const auto& entry) { return entry.first.expired(); });
    for (const auto& [known, client] : clients_) {
        if (known.lock() == api) return client;
    }
    auto client = api->with_timeouts(kSessionTimeouts);
    clients_.emplace_back(api, client);
    return client;
}

bool EngineSession::nothing_to_ask_locked() const {
    return std::all_of(followed_.begin(), followed_.end(), [](const Followed& each) {
        if (each.task.expired()) return true;
        // At rest in the engine and by its task: asked again only once something changes it.
        auto task = each.task.lock();
        return each.resting && task && task->paused && each.last_status == "paused";
    });
}

void EngineSession::take_listing(const StatusesByGid& statuses) {
    std::lock_guard lock(mutex_);
    for (Followed& each : followed_) {
        if (!each.resting) continue;
        auto listed = statuses.find(each.gid);
        if (listed == statuses.end() || listed->second != each.last_status) each.resting = false;
    }
}

void EngineSession::tick() {
    if (batch_pending_->load()) return;

    // What to ask, gathered under the lock; the requests run without it.
    struct Due {
        std::size_t index;           // in followed_, which only this thread shortens
        std::weak_ptr<DownloadThread> task;
        StatusQuery query;
        std::shared_ptr<const std::string> calls;
    };
    std::map<std::shared_ptr<Aria2Client>, std::vector<Due>> by_engine;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(followed_, [](const Followed& each) {
            auto task = each.task.lock();
            if (task && task->session_follows()) return false;
            if (task) task->end_following();
            return true;
        });
        for (std::size_t i = 0; i < followed_.size(); ++i) {
            Followed& each = followed_[i];
            auto task = each.task.lock();
            if (!task) continue;
            // A download paused in the engine changes only when someone resumes or removes
            // it: its task's resume, or another client, which the watcher's listing shows.
            if (!task->paused || each.last_status != "paused") each.resting = false;
            if (each.resting) continue;
            std::optional<StatusQuery> query = task->session_query();
            if (!query) continue;
            // Its name and files are known after a full answer, and stay until its status
            // changes; a torrent's files and fields move, so it is always asked in full.
            if (!query->with_peers && each.moving_ticks > 0) {
                query->moving_only = true;
                --each.moving_ticks;
            } else {
                each.moving_ticks = kMovingOnlyTicks;
            }
            if (each.gid != query->gid || each.with_peers != query->with_peers || each.written_for != task->api.get()) {
                each.gid = query->gid;
                each.with_peers = query->with_peers;
                each.written_for = task->api.get();
                StatusQuery full = *query;
                full.moving_only = false;
                each.full_calls = std::make_shared<const std::string>(status_calls_text(*task->api, full));
                full.moving_only = true;
                each.moving_calls = std::make_shared<const std::string>(status_calls_text(*task->api, full));
            }
            auto calls = query->moving_only ? each.moving_calls : each.full_calls;
            std::vector<Due>& due = by_engine[task->api];
            if (due.empty()) due.reserve(followed_.size() - i);
            due.push_back({i, each.task, std::move(*query), std::move(calls)});
        }
    }
    if (by_engine.empty()) return;

    std::vector<Answered> batch;
    std::vector<std::pair<std::size_t, std::string>> statuses;
    std::vector<bool> named;  // beside statuses: nothing to wait for in the answer's files
    std::size_t asked = 0;
    for (const auto& [api, due] : by_engine) asked += due.size();
    batch.reserve(asked);
    statuses.reserve(asked);
    named.reserve(asked);
    for (auto& [api, due] : by_engine) {
        std::vector<StatusQuery> queries;
        std::vector<const std::string*> calls;
        queries.reserve(due.size());
        calls.reserve(due.size());
        for (const Due& each : due) {
            queries.push_back(each.query);
            calls.push_back(each.calls.get());
        }
        std::vector<StatusAnswer> answers;
        try {
            answers = ask_written_statuses(*session_client(api), queries, calls);
        } catch (const RpcError& failure) {
            // The rows keep their last figures; the next tick asks again.
            if (!failing_) log_line(std::string("The engine did not answer the download session: ") + failure.what());
            failing_ = true;
            for (const Due& each : due) {
                if (auto task = each.task.lock()) task->speed = 0;
            }
            continue;
        }
        if (failing_) log_line("The engine answers the download session again.");
        failing_ = false;
        for (std::size_t i = 0; i < due.size(); ++i) {
            const Json& status = answers[i].status;
            statuses.emplace_back(due[i].index,
                                  status.is_object() && status.contains("status") && status["status"].is_string()
                                      ? status["status"].get<std::string>()
                                      : std::string());
            // Only a running download gets its file named; one waiting for its turn is asked
            // in full when its status changes.
            named.push_back(due[i].query.moving_only || statuses.back().second != "active" ||
                            has_named_file(status));
            std::uint64_t record = 0;
            if (auto task = due[i].task.lock()) {
                if (auto download = task->engine_download()) record = download->changes();
            }
            batch.push_back({due[i].task, std::move(answers[i]), record});
        }
    }
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            Followed& each = followed_[statuses[i].first];
            // A new status, or a file the engine has not named yet: all fields at the next tick.
            if (each.last_status != statuses[i].second || !named[i]) each.moving_ticks = 0;
            each.last_status = statuses[i].second;
            auto task = each.task.lock();
            each.resting = task && task->paused && each.last_status == "paused";
        }
    }
    if (batch.empty()) return;

    batch_pending_->store(true);
    auto answered = std::make_shared<AnsweredTick>(AnsweredTick{batch_pending_, std::move(batch)});
    context_.post([&context = context_, answered] { apply_answers(context, answered); });
}

}  // namespace plumo
