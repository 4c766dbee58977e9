/*
 * Brings a stopped engine back, or reports a remote one as gone and returned. In local mode the
 * main loop notices the process's end and asks the restart policy for a delay. A new process is
 * then started on the main loop and made ready on the worker, whose result is posted back and
 * either takes over the existing engine record or counts as another end for the policy. In remote
 * mode the worker asks for the engine's version in a loop and posts when the answer changes. The
 * flags and the policy belong to the main loop; the worker reports through posts, which a weak
 * reference to `alive_` cancels once the supervisor is gone.
 */
#include "download/engine_supervisor.h"

#include "download/download_context.h"
#include "download/engine_queue.h"
#include "download/thread.h"
#include "engine_launch.h"
#include "engine_options.h"
#include "gobject_ptr.h"
#include "http_transport.h"
#include "log.h"
#include "port_holder.h"
#include "start_options.h"
#include "status_batch.h"
#include "stringstorage.h"
#include "thread_name.h"

#ifdef G_OS_UNIX
#include <glib-unix.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace plumo {

using stringstorage::gettext;
using Clock = std::chrono::steady_clock;

namespace {

// Used where the process offers no end descriptor to wait on.
constexpr unsigned kLocalCheckMs = 250;
// How long a new engine has to answer; the window's end may wait for it.
constexpr std::chrono::seconds kNewEngineLimit{10};
// The rest between two questions, counted from the end of the last one: a question that runs into
// its time-out pushes the next one back.
constexpr std::chrono::seconds kRemoteQuestionPeriod{2};
constexpr HttpTimeouts kRemoteQuestionTimeouts{std::chrono::milliseconds(1500), std::chrono::milliseconds(3000)};
constexpr HttpTimeouts kNewEngineTimeouts{std::chrono::milliseconds(1000), std::chrono::milliseconds(3000)};

// The regular downloads the engine should have: made, not finished, not given up.
std::vector<std::shared_ptr<DownloadThread>> unfinished_regular_downloads(const DownloadContext& context) {
    // Works on a snapshot, because both the worker and the main loop call this. Tasks without an
    // engine download are left out, so callers use `engine_download()` without testing it.
    std::vector<std::shared_ptr<DownloadThread>> found;
    for (const auto& task : context.downloads_snapshot()) {
        if (task->mode != "regular" || task->is_complete || task->cancelled) continue;
        auto download = std::dynamic_pointer_cast<DownloadThread>(task);
        if (download && download->engine_download()) found.push_back(std::move(download));
    }
    return found;
}

}  // namespace

// With neither a remote engine nor a local engine record, nothing is watched and no thread is
// started.
EngineSupervisor::EngineSupervisor(DownloadContext& context, std::filesystem::path runtime_directory)
    : context_(context), runtime_directory_(std::move(runtime_directory)) {
    if (context_.engine.remote_successful) {
        worker_ = std::jthread([this](std::stop_token stop) { ask_remote_engine(stop); });
    } else if (context_.engine.aria2c_subprocess) {
        watch_local_engine();
    }
}

// The order matters. `ending_` is what `bring_up` looks at, as it gets no stop token, while the
// stop request wakes `ask_remote_engine` from its rest. The source holds a bare `this`, so it is
// removed before the members go. After the join, closures already posted find `alive_` expired and
// do nothing.
EngineSupervisor::~EngineSupervisor() {
    ending_ = true;
    if (timer_) g_source_remove(timer_);
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

// --- the local engine ---

void EngineSupervisor::watch_local_engine() {
#ifdef G_OS_UNIX
    // Woken by the engine's end itself rather than by a timer: nothing runs while it runs.
    const auto& engine = context_.engine.aria2c_subprocess;
    // -1 stands for no engine, no process or no descriptor, and leads to the timer below.
    if (const int ended = engine && engine->process ? engine->process->end_descriptor() : -1; ended >= 0) {
        timer_ = g_unix_fd_add(ended, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               +[](gint, GIOCondition, gpointer data) -> gboolean {
                                   auto* self = static_cast<EngineSupervisor*>(data);
                                   // The descriptor stays readable: one call is all it makes.
                                   self->timer_ = 0;
                                   // `timer_` is zeroed first because GLib removes the source on
                                   // return: the destructor must not remove it again, and
                                   // `new_engine_ready` takes zero as the sign to set up a new
                                   // watch.
                                   self->local_engine_check();
                                   return G_SOURCE_REMOVE;
                               },
                               this);
        return;
    }
#endif
    timer_ = g_timeout_add(kLocalCheckMs, +[](gpointer data) -> gboolean {
        auto* self = static_cast<EngineSupervisor*>(data);
        // This timer runs on through a restart, so `new_engine_ready` finds `timer_` set and adds
        // no second one.
        if (self->local_engine_check()) return G_SOURCE_CONTINUE;
        self->timer_ = 0;
        return G_SOURCE_REMOVE;
    }, this);
}

// The result tells the timer whether to go on; it is false once the window is ending.
bool EngineSupervisor::local_engine_check() {
    // Plumo's own end stops the engine: that is no failure.
    if (context_.terminating) return false;
    // An end is dealt with once. `end_seen_` stays set through failed starts and after giving up,
    // so later timer calls stop here until a new engine has taken over.
    if (restarting_ || end_seen_) return true;
    const auto& engine = context_.engine.aria2c_subprocess;
    if (!engine->process || !engine->process->has_exited()) return true;
    end_seen_ = true;
    const std::optional<int> status = engine->process->exit_status();
    log_line("The download engine stopped unexpectedly (exit status " +
             (status ? std::to_string(*status) : std::string("unknown")) + ").");
    engine_ended();
    return true;
}

// The last test covers the moment when the process has ended but the main loop has not yet run its
// check.
bool EngineSupervisor::local_engine_coming_back() const {
    if (context_.engine.remote_successful || context_.terminating || policy_.tries_ended()) return false;
    if (restarting_ || end_seen_) return true;
    const auto& engine = context_.engine.aria2c_subprocess;
    return engine && engine->process && engine->process->has_exited();
}

// Both an engine's end and a failed start arrive here, so a start that keeps failing goes round
// through `start_new_engine` and `new_engine_failed` until the policy gives no further delay.
void EngineSupervisor::engine_ended() {
    const std::optional<std::chrono::milliseconds> delay = policy_.engine_ended(Clock::now());
    if (!delay) {
        give_up();
        return;
    }
    // Set for the waiting time too, so that neither the timer nor `start_again_if_given_up` plans
    // a second start.
    restarting_ = true;
    run_after(static_cast<unsigned>(delay->count()), [this, alive = std::weak_ptr<void>(alive_)] {
        if (!alive.expired()) start_new_engine();
    });
}

void EngineSupervisor::start_new_engine() {
    if (context_.terminating) return;
    // Whoever took the port meanwhile is no engine of ours, and is sent nothing. The new
    // engine's own listener is checked the same way as at the start before anything is sent.
    if (local_port_holder(kLocalEnginePort, 0) != PortHolder::nobody) {
        // Counts as a failed try like the others, so the port is looked at again after the
        // policy's next delay.
        new_engine_failed(EngineReadiness::port_taken, "");
        return;
    }
    std::string start_error;
    // Shared because the worker and then the posted closure hold it; the window's record still has
    // the old process until `new_engine_ready`.
    auto fresh = std::make_shared<StartedEngine>(
        start_local_engine(context_.engine.aria2cexec, context_.engine.secret, runtime_directory_, &start_error));
    if (!fresh->process) {
        new_engine_failed(EngineReadiness::not_started, start_error);
        return;
    }
    // Assigning joins the previous worker. That is short: its last act was to post the result that
    // had to be handled before another start could be planned. The settings are copied here,
    // before the thread begins.
    worker_ = std::jthread([this, fresh, appconf = context_.appconf.snapshot()] { bring_up(fresh, appconf); });
}

// On the worker, in a fixed order: wait for an answer, send the global options, hand the downloads
// back, then post. Downloads thus return to an engine that has already been sent its options.
void EngineSupervisor::bring_up(std::shared_ptr<StartedEngine> fresh, Json appconf) {
    name_this_thread("plumo-engine-up");
    auto probe = Aria2Client::create("http://127.0.0.1", std::to_string(kLocalEnginePort), context_.engine.secret,
                                     kNewEngineTimeouts);
    // Set before the first question, so that the probe checks who is listening before it sends the
    // secret.
    probe->set_listener_check(own_engine_check(fresh));
    const EngineReadiness readiness = wait_for_local_engine(*probe, fresh.get(), kNewEngineLimit);
    int handed_back = 0;
    if (readiness == EngineReadiness::ready && !ending_) {
        // The settings the first engine was given at the start, as they stand now.
        const StartOptions options = global_options_at_start(appconf, false);
        HttpTransport transport;
        const EngineAccess engine{global_option_endpoint(context_.engine.aria2cLocation), context_.engine.secret,
                                  own_engine_check(fresh)};
        // A refused option leaves this true and the next one is sent. Once the engine is not
        // reached, the rest of this group and the whole second group are skipped.
        bool reached = true;
        for (const auto* group : {&options.before_limit_worker, &options.after_limit_worker}) {
            for (const GlobalOption& option : *group) {
                if (!reached) break;
                const GlobalOptionResult sent = send_global_option(transport, engine, option.name, option.value);
                if (!sent.status.ok() && !refusal_expected(option)) log_line(sent.status.message());
                // An engine that went away meanwhile is seen to have ended, and started again.
                reached = sent.engine_reached;
            }
        }
        for (const auto& task : unfinished_regular_downloads(context_)) {
            // Looked at before each hand-back, so the destructor waits for the one under way and
            // not for the whole list.
            if (ending_) break;
            if (task->hand_back_to_engine(*probe)) ++handed_back;
        }
    }
    post_to_main_loop([this, alive = std::weak_ptr<void>(alive_), fresh, readiness, handed_back] {
        if (alive.expired()) return;
        if (readiness == EngineReadiness::ready) {
            new_engine_ready(fresh, handed_back);
        } else {
            new_engine_failed(readiness, "");
        }
    });
}

void EngineSupervisor::new_engine_ready(const std::shared_ptr<StartedEngine>& fresh, int handed_back) {
    // A window that is ending drops the new engine with `fresh`.
    if (context_.terminating) return;
    // Done while `fresh` still holds the engine: the next line moves its contents away.
    fresh->forget_secret_file();
    // The existing record is filled rather than the pointer replaced, because
    // `wait_until_engine_answers` keeps its own copy of the pointer while it polls and must see
    // the new process through it.
    context_.engine.aria2c_subprocess->take_over(std::move(*fresh));
    ++taken_over_;
    // Clearing both flags lets `local_engine_check` react to the new process's end.
    restarting_ = false;
    end_seen_ = false;
    last_failure_.clear();
    log_line("The download engine was started again; downloads handed back: " + std::to_string(handed_back));
    // The new engine's end is watched as the first one's was.
    if (timer_ == 0) watch_local_engine();
    // A pause or resume made while the engine was away, after its download was handed back,
    // is carried out now.
    for (const auto& task : unfinished_regular_downloads(context_)) task->catch_up_with_hand_back();
    // A download added while the engine was away may have reached the new one before those
    // handed back: the queue goes back to the window's order.
    keep_engine_queue_in_order(context_);
    if (policy_.engine_answers(Clock::now())) {
        // The downloads go on by themselves: nothing to decide, so nothing blocks the window.
        context_.events.show_toast(gettext("The download engine stopped unexpectedly and was restarted."));
    }
}

// `end_seen_` is left set, since the record still holds the process that ended. `start_error` has
// text only when no process could be started.
void EngineSupervisor::new_engine_failed(EngineReadiness readiness, const std::string& start_error) {
    restarting_ = false;
    if (context_.terminating) return;
    last_failure_ = engine_readiness_message(readiness, start_error);
    log_line("The download engine could not be started again: " + last_failure_);
    engine_ended();
}

void EngineSupervisor::give_up() {
    restarting_ = false;
    log_line("The download engine is not started again.");
    // Guards the dialog alone; the log line and the rows' messages below come with every giving
    // up.
    if (policy_.tell_that_tries_ended()) {
        std::string body = gettext(
            "The download engine stopped unexpectedly and could not be started again. Downloads "
            "that were under way can be retried.");
        // Empty when the last start succeeded but the engine ended again soon after, as
        // `new_engine_ready` clears it.
        if (!last_failure_.empty()) body += "\n\n" + last_failure_;
        context_.events.show_message(gettext("The download engine stopped"), body);
    }
    for (const auto& task : unfinished_regular_downloads(context_)) {
        task->show_engine_gone(gettext("The download engine is not running."));
    }
}

// Several waiting downloads may post this call. The first one plans a start, which sets
// `restarting_`, and those after it return here.
void EngineSupervisor::start_again_if_given_up() {
    if (!policy_.tries_ended() || restarting_ || context_.terminating) return;
    log_line("A download needs the engine: it is started again.");
    policy_.try_again();
    engine_ended();
}

bool wait_until_engine_answers(DownloadContext& context, std::chrono::milliseconds limit,
                               const std::function<bool()>& give_up) {
    if (context.engine.remote_successful || !context.engine.aria2c_subprocess) return true;
    const std::shared_ptr<StartedEngine> engine = context.engine.aria2c_subprocess;
    if (engine->answers_on_its_port()) return true;
    const auto alive = context.alive;
    // The supervisor belongs to the main loop, so the request is posted there while this thread
    // goes on polling.
    context.post([&context] {
        if (context.engine_supervisor) context.engine_supervisor->start_again_if_given_up();
    });
    const auto deadline = Clock::now() + limit;
    // The limit is tested between sleeps. With 250 ms the engine is looked at after about 0, 100
    // and 200 ms, and the call returns false at about 300 ms.
    while (Clock::now() < deadline) {
        // `alive` comes first: once it has expired, `context` may no longer be read.
        if (alive.expired() || context.terminating || give_up()) return false;
        if (engine->answers_on_its_port()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// --- the remote engine ---

void EngineSupervisor::ask_remote_engine(std::stop_token stop) {
    name_this_thread("plumo-remote");
    auto client = context_.engine.api->with_timeouts(kRemoteQuestionTimeouts);
    // Starts out like `remote_answering_`, so a remote that is silent at the first question is
    // already a change and gets posted.
    bool answering = true;
    std::mutex rest_mutex;
    std::condition_variable_any rest;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(rest_mutex);
            // Nobody notifies this condition and its predicate stays false: the wait ends with the
            // period or at once with the stop request, which keeps the destructor from sitting out
            // the rest.
            rest.wait_for(lock, stop, kRemoteQuestionPeriod, [] { return false; });
        }
        if (stop.stop_requested()) return;
        bool answers = true;
        try {
            client->version();
        } catch (const RpcError& failure) {
            // A refusal is an answer all the same.
            answers = failure.kind() == RpcError::Kind::engine;
        }
        // Only changes go on. The answers yes, yes, no, no, yes make two posts: one at the first
        // no, one at the last yes.
        if (answers == answering) continue;
        answering = answers;
        std::vector<std::string> lost;
        if (answering) {
            // What the remote lost meanwhile comes back only through Retry.
            std::vector<StatusQuery> queries;
            for (const auto& task : unfinished_regular_downloads(context_)) {
                queries.push_back({task->engine_download()->gid(), false});
            }
            try {
                const std::vector<StatusAnswer> answers_now = ask_statuses(*client, queries);
                for (std::size_t i = 0; i < answers_now.size(); ++i) {
                    // Answers are matched to queries by position; one without a status object
                    // marks that gid as lost.
                    if (!answers_now[i].status.is_object()) lost.push_back(queries[i].gid);
                }
            } catch (const RpcError& failure) {
                // `lost` stays empty then, so the return is posted with no download marked as
                // gone.
                log_line(std::string("The remote engine did not list its downloads: ") + failure.what());
            }
        }
        post_to_main_loop([this, alive = std::weak_ptr<void>(alive_), answering, lost] {
            if (!alive.expired()) remote_engine_changed(answering, lost);
        });
    }
}

void EngineSupervisor::remote_engine_changed(bool answering, const std::vector<std::string>& lost_gids) {
    if (context_.terminating) return;
    remote_answering_ = answering;
    log_line(answering ? "The remote engine answers again." : "The remote engine does not answer.");
    context_.events.show_remote_engine_answering(answering);
    for (const auto& task : unfinished_regular_downloads(context_)) {
        if (!answering) {
            task->show_message(gettext("The remote download engine is not answering."));
            continue;
        }
        // Read afresh and compared by gid, because the list of downloads may have changed since
        // the worker asked.
        const std::string gid = task->engine_download()->gid();
        if (std::find(lost_gids.begin(), lost_gids.end(), gid) != lost_gids.end()) {
            task->show_engine_gone(gettext("The remote download engine no longer has this download."));
        }
    }
}

}  // namespace plumo
