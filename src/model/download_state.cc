/*
 * Keeps one row's values under a mutex and tells watchers which of them changed. Each setter hands
 * a change to update(), which runs it under the lock, brings the filters and settled flag in line
 * with the look, and gathers the marks in pending_. Once the lock is released, publish() passes
 * the state to the relay; deliver() later empties pending_ and calls the watchers.
 */
#include "model/download_state.h"

#include <algorithm>

namespace plumo {

namespace {

template <typename Value>
ChangeMask assign(Value& field, const Value& value, ChangeMask bit) {
    if (field == value) return 0;
    field = value;
    return bit;
}

bool is_final(PauseFace face) { return face != PauseFace::running && face != PauseFace::paused; }

}  // namespace

// The first values are written directly, without marks: shared_from_this(), which publish() needs,
// does not work before a shared_ptr owns the object.
DownloadState::DownloadState(std::shared_ptr<ChangeRelay> relay, std::string name, std::string percentage)
    : relay_(std::move(relay)) {
    view_.name = std::move(name);
    view_.percentage = std::move(percentage);
}

DownloadView DownloadState::view() const {
    std::lock_guard lock(mutex_);
    return view_;
}

std::string DownloadState::name() const {
    std::lock_guard lock(mutex_);
    return view_.name;
}

std::string DownloadState::status_line() const {
    std::lock_guard lock(mutex_);
    return view_.status_line;
}

PauseFace DownloadState::pause_face() const {
    std::lock_guard lock(mutex_);
    return view_.pause_face;
}

RowLook DownloadState::look() const {
    std::lock_guard lock(mutex_);
    return view_.look;
}

FilterSet DownloadState::filters() const {
    std::lock_guard lock(mutex_);
    return view_.filters;
}

void DownloadState::set_name(const std::string& name) {
    update([&](DownloadView& v) { return assign(v.name, name, change::name); });
}

void DownloadState::set_status_line(const std::string& line) {
    update([&](DownloadView& v) { return assign(v.status_line, line, change::status_line); });
}

void DownloadState::set_status_tooltip(const std::string& tooltip) {
    update([&](DownloadView& v) { return assign(v.status_tooltip, tooltip, change::status_tooltip); });
}

void DownloadState::set_fraction(double fraction) {
    // Clamped before the comparison, so 1.2 followed by 1.5 counts as 1.0 twice and the second
    // publishes nothing.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    update([&](DownloadView& v) { return assign(v.fraction, clamped, change::fraction); });
}

void DownloadState::set_percentage(const std::string& text) {
    update([&](DownloadView& v) { return assign(v.percentage, text, change::percentage); });
}

void DownloadState::set_progress(double fraction, const std::string& line, const std::string& percentage) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    update([&](DownloadView& v) -> ChangeMask {
        // Tested under the same lock as the writes, so a late step from another thread cannot slip
        // in after the row turned complete.
        if (v.look == RowLook::complete) return 0;
        return assign(v.fraction, clamped, change::fraction) | assign(v.status_line, line, change::status_line) |
               assign(v.percentage, percentage, change::percentage);
    });
}

void DownloadState::set_pause_face(PauseFace face) {
    update([&](DownloadView& v) -> ChangeMask {
        // One final face may still replace another, such as retry by open_file.
        if (is_final(v.pause_face) && !is_final(face)) return 0;
        return assign(v.pause_face, face, change::pause_face);
    });
}

void DownloadState::set_look(RowLook look) {
    update([&](DownloadView& v) { return assign(v.look, look, change::look); });
}

void DownloadState::set_part_visible(RowPart part, bool visible) {
    update([&](DownloadView& v) {
        const unsigned bit = static_cast<unsigned>(part);
        // With all parts visible (15), hiding the pause button (2) leaves 13.
        return assign(v.visible_parts, visible ? v.visible_parts | bit : v.visible_parts & ~bit, change::parts);
    });
}

void DownloadState::set_filters(FilterSet filters) {
    // Stores only the task's wish and reports 0; follow_look_locked(), run next by update(),
    // copies it to the view and marks a visible change.
    update([&](DownloadView&) -> ChangeMask {
        passed_ = filters;
        return 0;
    });
}

void DownloadState::set_settled(bool settled) {
    update([&](DownloadView&) -> ChangeMask {
        settled_ = settled;
        return 0;
    });
}

// Needs mutex_ held. While the look is failed, passed_ and settled_ keep taking new values unseen;
// once it is another look, the next update shows them again.
ChangeMask DownloadState::follow_look_locked() {
    const bool failed = view_.look == RowLook::failed;
    return assign(view_.filters, failed ? filter_bit(DownloadFilter::failed) : passed_, change::filters) |
           assign(view_.settled, failed || settled_, change::settled);
}

void DownloadState::set_limit_text(const std::string& text) {
    update([&](DownloadView& v) { return assign(v.limit_text, text, change::limit); });
}

void DownloadState::publish() { relay_->changed(shared_from_this()); }

std::size_t DownloadState::watch(Watcher watcher) { return watchers_.add(std::move(watcher)); }

void DownloadState::unwatch(std::size_t id) { watchers_.remove(id); }

void DownloadState::deliver() {
    ChangeMask changed;
    {
        std::lock_guard lock(mutex_);
        // Taken and cleared in one step under the lock: a change made after this goes to the next
        // delivery, and a repeated delivery finds 0.
        changed = std::exchange(pending_, 0);
    }
    if (!changed) return;
    // Called without the lock, since a watcher that reads view() would otherwise lock the same
    // mutex twice.
    watchers_.call(changed);
}

}  // namespace plumo
