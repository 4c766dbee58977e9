// Another program that listens on the engine port before Plumo starts, on both loopback
// addresses unless told otherwise, logging every byte it receives and answering like aria2c.
#pragma once

#include "child_process.h"
#include "sandbox.h"

#include <memory>
#include <string>
#include <vector>

namespace plumo::test {

class StrangerEngine {
public:
    explicit StrangerEngine(int port = 6801, std::vector<std::string> addresses = {});
    // One that lies in wait: it tries both loopback addresses every millisecond until it has
    // them, and so takes the port the moment its holder lets go.
    static std::unique_ptr<StrangerEngine> lying_in_wait(int port = 6801);
    ~StrangerEngine();
    StrangerEngine(const StrangerEngine&) = delete;
    StrangerEngine& operator=(const StrangerEngine&) = delete;

    bool listening() const { return process_ != nullptr; }
    // It listens on at least one address (for one lying in wait: it has taken the port).
    bool bound() const;
    // Everything it was sent so far.
    std::string received() const;

private:
    struct Waiting {};
    explicit StrangerEngine(Waiting, int port);
    std::vector<std::string> command(int port) const;

    TempDir folder_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace plumo::test
