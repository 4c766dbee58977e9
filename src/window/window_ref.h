// A reference to the main window for work that outlives the call that sets it up: signal
// handlers, main-loop posts and timers, the answers of asynchronous calls, and jobs on a
// worker thread. Each runs its callable only while the window object lives, and owns the
// callable until it is done with it (a handler's goes with its connection), so nothing is
// freed by hand and no raw window pointer is kept in a deferred callback.
//
// Threads: post() and post_after() may be called from any thread; their callables run on the
// main loop. Everything else is called on the main thread. A background job runs on a worker
// the window owns and never receives the window: it works on the values it was given, and its
// result comes back to the main loop through post().
#pragma once

#include "background_jobs.h"
#include "gobject_ptr.h"

#include <gio/gio.h>
#include <glib-object.h>

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace plumo {

class MainWindow;

// The jobs the window owns; it stops and joins them before its own fields go.
BackgroundJobs& window_jobs(MainWindow& win);

namespace window_ref_detail {
// Defined below: the handler record of a signal connection, typed by the callable's own
// parameters, and the record of one asynchronous call.
template <typename Signature>
struct SignalOf;
template <typename Callable>
using SignalHandler = typename SignalOf<decltype(&Callable::operator())>::template Handler<Callable>;
template <typename OnAnswer>
struct AsyncAnswer;
}  // namespace window_ref_detail

class WindowRef {
public:
    WindowRef(MainWindow& win, std::weak_ptr<void> alive) : win_(&win), alive_(std::move(alive)) {}

    // The window while it lives, else null. Main thread.
    MainWindow* get() const { return alive_.expired() ? nullptr : win_; }

    // Connects `callable(MainWindow&, signal arguments...)` to `signal` of `instance`; its
    // parameters after the window are the signal's own, and so is its return value (the
    // value-initialised one answers while the window is gone). A callable that takes only the
    // window ignores the signal's arguments (of a signal that returns nothing). Returns the
    // handler id. GLib keeps the callable through its own call, so it may destroy what it is
    // connected to.
    template <typename Callable>
    gulong connect(gpointer instance, const char* signal, Callable callable) const {
        using Handler = window_ref_detail::SignalHandler<Callable>;
        // Swapped, the handler's data comes first and the arguments it does not declare are
        // left unread, as GLib's own swapped handlers do.
        const GConnectFlags flags = Handler::kTakesArguments ? GConnectFlags(0) : G_CONNECT_SWAPPED;
        return g_signal_connect_data(instance, signal, G_CALLBACK(&Handler::invoke),
                                     new Handler{*this, std::move(callable)}, &Handler::destroy, flags);
    }

    // Runs `callable(MainWindow&)` on the main loop, after what was posted before it.
    template <typename Callable>
    void post(Callable callable) const {
        post_to_main_loop([ref = *this, callable = std::move(callable)]() mutable {
            if (MainWindow* win = ref.get()) callable(*win);
        });
    }

    // Runs `callable(MainWindow&)` on the main loop once, `milliseconds` from now.
    template <typename Callable>
    guint post_after(unsigned milliseconds, Callable callable) const {
        return run_after(milliseconds, [ref = *this, callable = std::move(callable)]() mutable {
            if (MainWindow* win = ref.get()) callable(*win);
        });
    }

    // For a GIO-style asynchronous call: `start(callback, data)` starts it with the callback
    // and data given, and `on_answer(MainWindow&, GObject* source, GAsyncResult*)` takes its
    // answer. A call answered after the window went is dropped; its result goes with its task.
    template <typename Start, typename OnAnswer>
    void call_async(Start start, OnAnswer on_answer) const {
        using Answer = window_ref_detail::AsyncAnswer<OnAnswer>;
        start(&Answer::invoke, static_cast<gpointer>(new Answer{*this, std::move(on_answer)}));
    }

    // Runs `work` on a worker the window owns and posts its result back:
    // `done(MainWindow&, result)`, or `done(MainWindow&)` for work that returns nothing.
    // `work` may take a std::stop_token, which is stopped when the window goes; it must
    // return soon after that. Nothing runs when the window is already gone.
    template <typename Work, typename Done>
    void run_in_background(Work work, Done done) const {
        MainWindow* win = get();
        if (!win) return;
        window_jobs(*win).start([ref = *this, work = std::move(work),
                                     done = std::move(done)](std::stop_token stop) mutable {
            if constexpr (std::is_void_v<decltype(call_work(work, stop))>) {
                call_work(work, stop);
                ref.post(std::move(done));
            } else {
                auto result = call_work(work, stop);
                ref.post([done = std::move(done), result = std::move(result)](MainWindow& w) mutable {
                    done(w, std::move(result));
                });
            }
        });
    }

private:
    template <typename Work>
    static decltype(auto) call_work(Work& work, std::stop_token stop) {
        if constexpr (std::invocable<Work&, std::stop_token>) {
            return work(std::move(stop));
        } else {
            return work();
        }
    }

    MainWindow* win_;
    std::weak_ptr<void> alive_;
};

namespace window_ref_detail {

// The signal's parameters and return value, read from the callable's call operator.
template <typename Class, typename Return, typename... Args>
struct SignalOf<Return (Class::*)(MainWindow&, Args...) const> {
    template <typename Callable>
    struct Handler {
        static constexpr bool kTakesArguments = sizeof...(Args) > 0;
        static_assert(kTakesArguments || std::is_void_v<Return>,
                      "a handler that answers the signal takes the signal's arguments");
        WindowRef ref;
        Callable callable;

        static Return invoke(Args... args, gpointer data) {
            auto* self = static_cast<Handler*>(data);
            MainWindow* win = self->ref.get();
            if constexpr (std::is_void_v<Return>) {
                if (win) self->callable(*win, args...);
            } else {
                return win ? self->callable(*win, args...) : Return{};
            }
        }
        static void destroy(gpointer data, GClosure*) { delete static_cast<Handler*>(data); }
    };
};
template <typename Class, typename Return, typename... Args>
struct SignalOf<Return (Class::*)(MainWindow&, Args...)> : SignalOf<Return (Class::*)(MainWindow&, Args...) const> {};

template <typename OnAnswer>
struct AsyncAnswer {
    WindowRef ref;
    OnAnswer on_answer;

    static void invoke(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<AsyncAnswer> self(static_cast<AsyncAnswer*>(data));
        if (MainWindow* win = self->ref.get()) self->on_answer(*win, source, result);
    }
};

}  // namespace window_ref_detail

}  // namespace plumo
