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
    ~StrangerEngine();
    StrangerEngine(const StrangerEngine&) = delete;
    StrangerEngine& operator=(const StrangerEngine&) = delete;

    bool listening() const { return process_ != nullptr; }
    // Everything it was sent so far.
    std::string received() const;

private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace plumo::test
