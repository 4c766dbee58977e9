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
#include <optional>
#include <string_view>
#include <unordered_map>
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

constexpr std::chrono::milliseconds kShownTick{500};
constexpr std::chrono::milliseconds kHiddenTick{1000};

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
    // A regular download's moving figures from the tick's listing, instead of `answer`.
    std::optional<ListedFigures> figures;
};

// Whether a download's new figures may come with a change of its fields beyond them: its
// status, its size once the server answered, its first bytes (the engine names, or renames,
// its file before it writes any).
bool asks_all_fields(const ListedFigures& was, const ListedFigures& now) {
    return was.status != now.status || was.total_length != now.total_length ||
           (now.completed_length != "0" && (was.completed_length == "0" || was.completed_length.empty()));
}

std::uint64_t record_of(const std::weak_ptr<DownloadThread>& task) {
    if (auto held = task.lock()) {
        if (auto download = held->engine_download()) return download->changes();
    }
    return 0;
}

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
        if (auto task = each.task.lock()) {
            if (each.figures) {
                task->session_step(*each.figures, each.record_when_answered);
            } else {
                task->session_step(std::move(each.answer), each.record_when_answered);
            }
        }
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
            next += window_shown_.load() ? kShownTick : kHiddenTick;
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
    {
        std::lock_guard lock(mutex_);
        for (Followed& each : followed_) {
            // A running one is read at every tick anyway; one not asked yet has its full ask due.
            if (each.gid.empty() || each.last_status == "active") continue;
            auto listed = statuses.find(each.gid);
            if (listed != statuses.end() && listed->second == each.last_status) continue;
            each.resting = false;
            each.full_due = true;
        }
        ++queued_;  // a worker asleep with nothing to ask may have something now
    }
    wake_.notify_all();
}

void EngineSession::set_window_shown(bool shown) {
    window_shown_.store(shown);
}

void EngineSession::tick() {
    if (batch_pending_->load()) return;

    // What to ask, gathered under the lock; the requests run without it.
    struct Due {
        std::size_t index;           // in followed_, which only this thread shortens
        std::weak_ptr<DownloadThread> task;
        StatusQuery query;
        std::shared_ptr<const std::string> calls;  // for all its fields
        // Read from the listing of the active downloads, asked all its fields only when it
        // left that list: with its figures and status as last seen.
        bool listed = false;
        ListedFigures seen;
        // Running as the engine last answered the tick, or as a refresh since (a resume) found it.
        bool was_active = false;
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
            if (each.gid != query->gid || each.with_peers != query->with_peers || each.written_for != task->api.get()) {
                each.gid = query->gid;
                each.with_peers = query->with_peers;
                each.written_for = task->api.get();
                each.full_calls = std::make_shared<const std::string>(status_calls_text(*task->api, *query));
                each.full_due = true;
            }
            // A torrent's files and fields move, and its peers: it is always asked in full.
            const bool listed = !query->with_peers && !each.full_due;
            bool was_active = each.last_status == "active";
            if (listed && !was_active) {
                auto download = task->engine_download();
                was_active = download && download->is_active();
            }
            each.full_due = false;
            std::vector<Due>& due = by_engine[task->api];
            if (due.empty()) due.reserve(followed_.size() - i);
            due.push_back({i, each.task, std::move(*query), each.full_calls, listed, listed ? each.seen : ListedFigures{},
                           was_active});
        }
    }
    if (by_engine.empty()) return;

    // What comes of the answers for each download asked, taken into followed_ afterwards.
    struct Heard {
        std::size_t index;
        std::string status;
        ListedFigures seen;
        bool full_due;
    };
    std::vector<Answered> batch;
    std::vector<Heard> heard;
    for (auto& [api, due] : by_engine) {
        Aria2Client& engine = *session_client(api);
        std::vector<const Due*> full;
        const std::size_t heard_before = heard.size();
        const std::size_t batch_before = batch.size();
        try {
            // The running ones from one listing; those that left it are asked all their fields.
            std::unordered_map<std::string_view, const ListedFigures*> active;
            std::vector<ListedFigures> listing;
            if (std::any_of(due.begin(), due.end(), [](const Due& each) { return each.listed; })) {
                listing = engine.list_active_figures();
                active.reserve(listing.size());
                for (const ListedFigures& each : listing) active.emplace(each.gid, &each);
            }
            for (const Due& each : due) {
                if (!each.listed) {
                    full.push_back(&each);
                    continue;
                }
                auto found = active.find(each.query.gid);
                if (found == active.end()) {
                    // Waiting or paused as before: nothing new (the watcher's listing tells of
                    // a change). Gone from the running ones: finished, failed, paused or
                    // removed, which its full status tells.
                    if (each.was_active) full.push_back(&each);
                    continue;
                }
                const ListedFigures& now = *found->second;
                heard.push_back({each.index, now.status, now, asks_all_fields(each.seen, now)});
                if (now == each.seen) continue;
                batch.push_back({each.task, {}, record_of(each.task), now});
            }
            std::vector<StatusQuery> queries;
            std::vector<const std::string*> calls;
            queries.reserve(full.size());
            calls.reserve(full.size());
            for (const Due* each : full) {
                queries.push_back(each->query);
                calls.push_back(each->calls.get());
            }
            std::vector<StatusAnswer> answers = ask_written_statuses(engine, queries, calls);
            for (std::size_t i = 0; i < full.size(); ++i) {
                const Json& status = answers[i].status;
                ListedFigures figures = status.is_object() ? listed_figures_of(status) : ListedFigures{};
                figures.gid = full[i]->query.gid;
                // Only a running download gets its file named; one waiting for its turn is
                // asked in full when its status changes.
                const bool named = figures.status != "active" || has_named_file(status);
                std::string status_text = figures.status;
                heard.push_back({full[i]->index, std::move(status_text), std::move(figures), !named});
                batch.push_back({full[i]->task, std::move(answers[i]), record_of(full[i]->task), std::nullopt});
            }
        } catch (const RpcError& failure) {
            // The rows keep their last figures; the next tick asks again.
            if (!failing_) log_line(std::string("The engine did not answer the download session: ") + failure.what());
            failing_ = true;
            for (const Due& each : due) {
                if (auto task = each.task.lock()) task->speed = 0;
            }
            // Nothing of this engine's answers is taken; those due in full stay due.
            heard.resize(heard_before);
            batch.resize(batch_before);
            std::lock_guard lock(mutex_);
            for (const Due& each : due) {
                if (!each.listed && each.index < followed_.size()) followed_[each.index].full_due = true;
            }
            continue;
        }
        if (failing_) log_line("The engine answers the download session again.");
        failing_ = false;
    }
    {
        std::lock_guard lock(mutex_);
        for (Heard& each : heard) {
            Followed& followed = followed_[each.index];
            if (each.full_due) followed.full_due = true;
            followed.last_status = std::move(each.status);
            followed.seen = std::move(each.seen);
            auto task = followed.task.lock();
            followed.resting = task && task->paused && followed.last_status == "paused";
        }
    }
    if (batch.empty()) return;

    batch_pending_->store(true);
    auto answered = std::make_shared<AnsweredTick>(AnsweredTick{batch_pending_, std::move(batch)});
    context_.post([&context = context_, answered] { apply_answers(context, answered); });
}

}  // namespace plumo
