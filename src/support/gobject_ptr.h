// Owning handles for GLib/GTK references, so no reference is released by hand.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <memory>
#include <utility>

namespace plumo {

// Holds one reference to a GObject. adopt() takes over a reference the caller owns (a
// "transfer full" return value); retain() adds one of its own.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Sinks a new widget's floating reference, so this handle owns it.
    static GObjectPtr take_floating(T* object) {
        if (object) g_object_ref_sink(object);
        return GObjectPtr(object);
    }
    static GObjectPtr retain(T* object) {
        if (object) g_object_ref(object);
        return GObjectPtr(object);
    }
    ~GObjectPtr() { reset(); }
    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr& operator=(const GObjectPtr& other) {
        if (this != &other) *this = retain(other.object_);
        return *this;
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(void* memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Fills a GErrorPtr through a GError** out-parameter: call(&out.slot) ... see usage.
class GErrorSlot {
public:
    GError** out() { return &error_; }
    ~GErrorSlot() {
        if (error_) g_error_free(error_);
    }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ ? error_->message : ""; }
    const GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

// Runs `work` on the GTK main loop, in posting order (among the posts of one `priority`).
// Safe to call from any thread.
template <typename Function>
void post_to_main_loop(Function work, int priority = G_PRIORITY_DEFAULT) {
    auto* heap = new Function(std::move(work));
    // An idle source, never an immediate call: the work always runs on the thread that runs
    // the main loop, after what was posted before it.
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            (*static_cast<Function*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<Function*>(data); });
}

// A one-shot timer on the main loop.
template <typename Function>
guint run_after(unsigned milliseconds, Function work) {
    auto* heap = new Function(std::move(work));
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            (*static_cast<Function*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<Function*>(data); });
}

}  // namespace plumo
