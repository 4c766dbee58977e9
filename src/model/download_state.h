// What one download row shows, without the toolkit: the task writes it from any thread, the
// row on screen (if any) applies it. A setter that does not change the value publishes
// nothing; one that does marks what changed, and the marks are delivered to the watchers on
// the main loop (at once when set there, else coalesced through the change relay).
#pragma once

#include "model/change_relay.h"
#include "model/download_filter.h"
#include "model/watchers.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace plumo {

// The pause button's faces. Retry, Open File and the actions a failure offers instead of
// Retry are final: the two first faces no longer replace them.
enum class PauseFace {
    running,
    paused,
    retry,
    open_file,
    show_existing,   // the failure is another row's download: show that row
    use_existing,    // a file of this download is there: take it up
    change_folder,   // the folder is full or cannot be written: the same into another
};

// The row as a whole: the progress bar's colour and the stop button's face follow it.
enum class RowLook { running, complete, failed };

// The parts of a row that can be hidden, one bit each.
enum class RowPart : unsigned { percentage = 1, pause_button = 2, progress_bar = 4, info_button = 8 };
constexpr unsigned kAllRowParts = 15;

// What changed, one bit per value.
using ChangeMask = unsigned;
namespace change {
inline constexpr ChangeMask name = 1u << 0;
inline constexpr ChangeMask status_line = 1u << 1;
inline constexpr ChangeMask status_tooltip = 1u << 2;
inline constexpr ChangeMask fraction = 1u << 3;
inline constexpr ChangeMask percentage = 1u << 4;
inline constexpr ChangeMask pause_face = 1u << 5;
inline constexpr ChangeMask look = 1u << 6;
inline constexpr ChangeMask parts = 1u << 7;
inline constexpr ChangeMask filters = 1u << 8;
inline constexpr ChangeMask settled = 1u << 9;
inline constexpr ChangeMask limit = 1u << 10;
inline constexpr ChangeMask everything = (1u << 11) - 1;
}  // namespace change

// The values, as one copy.
struct DownloadView {
    std::string name;
    std::string status_line;
    std::string status_tooltip;            // "": none
    double fraction = 0.0;                 // 0 to 1
    std::string percentage;
    PauseFace pause_face = PauseFace::running;
    RowLook look = RowLook::running;
    unsigned visible_parts = kAllRowParts;
    // A failed row passes "Failed" alone, whatever its download last reported (it may never
    // have had one: an address refused before the engine, a server that gave no answer).
    FilterSet filters = 0;
    // Neither downloading nor about to: paused, complete, failed or stopped. "Pause All" turns
    // to "Resume All" when every download is settled. A failed row is settled.
    bool settled = false;
    // The download's own speed limit as the row's tooltip tells it; "": none holds.
    std::string limit_text;

    bool shows(RowPart part) const { return (visible_parts & static_cast<unsigned>(part)) != 0; }
};

class DownloadState : public std::enable_shared_from_this<DownloadState> {
public:
    DownloadState(std::shared_ptr<ChangeRelay> relay, std::string name, std::string percentage);
    DownloadState(const DownloadState&) = delete;
    DownloadState& operator=(const DownloadState&) = delete;

    // --- any thread ---
    DownloadView view() const;
    std::string name() const;
    std::string status_line() const;
    PauseFace pause_face() const;
    RowLook look() const;
    FilterSet filters() const;

    void set_name(const std::string& name);
    void set_status_line(const std::string& line);
    void set_status_tooltip(const std::string& tooltip);
    void set_fraction(double fraction);        // clamped to 0..1
    void set_percentage(const std::string& text);
    // One progress step: the bar, the status line and the percentage. A complete row keeps
    // its last figures.
    void set_progress(double fraction, const std::string& line, const std::string& percentage);
    // Running and paused do not replace a final face.
    void set_pause_face(PauseFace face);
    void set_look(RowLook look);
    void set_part_visible(RowPart part, bool visible);
    void set_filters(FilterSet filters);
    void set_settled(bool settled);
    void set_limit_text(const std::string& text);

    // --- main loop ---
    using Watcher = std::function<void(ChangeMask)>;
    // Called with what changed since the last delivery; returns an id for `unwatch`.
    std::size_t watch(Watcher watcher);
    void unwatch(std::size_t id);
    // Whether a row widget is bound to this state now (main loop only): one that none is may
    // leave its texts to be made when one binds it. The row widgets say so as they bind and
    // unbind.
    bool bound_to_row() const { return rows_bound_ > 0; }
    void row_bound() { ++rows_bound_; }
    void row_unbound() { --rows_bound_; }
    // Hands the pending changes to the watchers (the relay calls it).
    void deliver();

private:
    // Runs `change` on the values under the lock; it returns what it changed. The filters and
    // the settled flag the view shows then follow the look.
    template <typename Change>
    void update(Change change) {
        ChangeMask changed;
        {
            std::lock_guard lock(mutex_);
            changed = change(view_);
            changed |= follow_look_locked();
            pending_ |= changed;
        }
        if (changed) publish();
    }
    ChangeMask follow_look_locked();
    void publish();

    const std::shared_ptr<ChangeRelay> relay_;
    mutable std::mutex mutex_;
    DownloadView view_;
    // As the task set them; the view's filters and settled flag are these, unless the look
    // says otherwise.
    FilterSet passed_ = 0;
    bool settled_ = false;
    ChangeMask pending_ = 0;

    Watchers<ChangeMask> watchers_;   // main loop only
    int rows_bound_ = 0;              // main loop only
};

}  // namespace plumo
