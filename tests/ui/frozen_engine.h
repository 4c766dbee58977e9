// An engine that does not answer: stopped with SIGSTOP, it takes requests but answers none
// until it goes on.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace plumo::test {

class FrozenEngine {
public:
    explicit FrozenEngine(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~FrozenEngine() { go_on(); }
    FrozenEngine(const FrozenEngine&) = delete;
    FrozenEngine& operator=(const FrozenEngine&) = delete;
    void go_on() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = 0;
    }

private:
    pid_t pid_;
};

}  // namespace plumo::test
