#include "download/simultaneous_limit.h"

#include "download/download_context.h"
#include "download/engine_queue.h"
#include "download/thread.h"
#include "stringstorage.h"
#include "thread_name.h"
#include "wake_signal.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace plumo {

namespace {

constexpr std::chrono::milliseconds kCycle{500};
// A look now and then without any change said, in case one went unsaid.
constexpr std::chrono::milliseconds kUnchangedCycle{30000};

// The setting is a text ("5"); a number is read as well. Anything else enforces nothing.
std::optional<long long> configured_limit(const DownloadContext& context) {
    Json value = context.appconf.get("download_simultaneous_amount");
    if (value.is_number_integer()) return value.get<long long>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    long long limit = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return limit;
}

// The tasks that hold a place, in the order they were created: those whose pause button
// shows "Pause" (running or about to run), and those the limit itself paused, which wait in
// the queue for a place. A task that ended before it got its download never runs and holds
// no place.
std::vector<std::shared_ptr<DownloadThread>> counted_tasks(const DownloadContext& context) {
    std::vector<std::shared_ptr<DownloadThread>> counted;
    for (const auto& entry : context.downloads_snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        if (!task) continue;
        const PauseFace face = task->row_state()->pause_face();
        const bool waiting_for_a_place = face == PauseFace::paused && task->paused_because_exceeds_limit;
        if (face != PauseFace::running && !waiting_for_a_place) continue;
        if (!task->has_download() && !task->starting()) continue;
        counted.push_back(std::move(task));
    }
    return counted;
}

}  // namespace

void apply_simultaneous_download_limit(DownloadContext& context) {
    std::optional<long long> limit = configured_limit(context);
    if (!limit || *limit < 0) return;
    std::vector<std::shared_ptr<DownloadThread>> counted = counted_tasks(context);
    const std::size_t places = static_cast<std::size_t>(*limit);

    bool held_any = false;
    for (std::size_t i = places; i < counted.size(); ++i) {
        if (context.terminating) return;
        DownloadThread& task = *counted[i];
        if (task.return_is_paused() == false && !task.paused_because_exceeds_limit) {
            task.pause(true, PauseCause::hold);
            task.show_message(stringstorage::gettext("Simultaneous download limit exceeded, waiting."));
            task.paused_because_exceeds_limit = true;
            held_any = true;
        }
    }
    // The engine puts each running download it pauses at the front of its queue, the last one
    // first: the queue goes back to the window's order, which the limit resumes them in.
    if (held_any) keep_engine_queue_in_order(context);
    for (std::size_t i = 0; i < std::min(places, counted.size()); ++i) {
        if (context.terminating) return;
        DownloadThread& task = *counted[i];
        if (task.return_is_paused() == true && task.paused_because_exceeds_limit) {
            task.resume();
            task.paused_because_exceeds_limit = false;
        }
    }
}

void deal_with_simultaneous_download_limit(DownloadContext& context, std::stop_token stop, WakeSignal& rows_changed) {
    name_this_thread("plumo-limit");
    std::mutex mutex;
    std::condition_variable_any pace;
    while (!stop.stop_requested() && !context.terminating) {
        const std::uint64_t seen = rows_changed.generation();
        apply_simultaneous_download_limit(context);
        // A place frees or fills only with a change of a row (an add, a pause, a resume, an
        // end) or of the setting; the cycle's own pauses and resumes say one too, and the
        // cycle after them finds nothing to do.
        rows_changed.wait_after(stop, seen, kUnchangedCycle);
        std::unique_lock lock(mutex);
        pace.wait_for(lock, stop, kCycle, [] { return false; });
    }
}

}  // namespace plumo
