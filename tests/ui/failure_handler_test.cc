// The handler of failures that nothing catches: a failure thrown inside a main-loop callback
// is printed with the trace of the place that threw it, and the process ends.
#include "app/plumomain.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace plumo::test {

// Outside any unnamed namespace, so the trace can name it.
[[gnu::noinline]] void fail_inside_the_idle_callback() { throw std::runtime_error("a failure nothing catches"); }

namespace {

gboolean on_idle(gpointer) {
    fail_inside_the_idle_callback();
    return G_SOURCE_REMOVE;
}

// As in the program, no handler stands between the main loop and the thread's start (the
// test's own runner would catch it on this thread).
void run_a_main_loop_whose_callback_fails() {
    std::set_terminate(global_exception_handler);
    std::thread([] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, on_idle, nullptr, nullptr);
        g_source_attach(idle, context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(loop);
    }).join();
}

TEST(GlobalExceptionHandlerDeathTest, printsTheFailureWithTheTraceOfWhereItWasThrown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_a_main_loop_whose_callback_fails(),
                 "Uncaught failure: a failure nothing catches\nTrace:\n.*fail_inside_the_idle_callback.*libglib");
}

}  // namespace
}  // namespace plumo::test
