// Entry of every test program.
#include <clocale>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

void write_text(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// A test that dies by a signal leaves nothing in its report but the exit status; the stack
// written here is what a run on another machine has to go on.
void report_fatal_signal(int signal_number) {
    write_text("\n*** test program died by signal ");
    write_text(strsignal(signal_number));
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr) {
        write_text(" in ");
        write_text(test->test_suite_name());
        write_text(".");
        write_text(test->name());
    }
    write_text("; its stack:\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void report_fatal_signals() {
    // The first call loads the unwinder, which must not happen inside the handler.
    void* warm_up[1];
    backtrace(warm_up, 1);
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        struct sigaction action {};
        action.sa_handler = report_fatal_signal;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    report_fatal_signals();
    return RUN_ALL_TESTS();
}
