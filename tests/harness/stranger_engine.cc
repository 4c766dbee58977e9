/*
 * Runs a Python listener as a child process and keeps it only once its ready file exists, so a
 * null process_ means that nothing listens. The log in the same temporary folder is what
 * received() reads back.
 */
#include "stranger_engine.h"

#include <filesystem>

namespace plumo::test {

StrangerEngine::StrangerEngine(int port, std::vector<std::string> addresses) {
    std::vector<std::string> command = {
        "python3", (source_root() / "tests" / "harness" / "stranger_engine.py").string(),
        std::to_string(port), (folder_ / "log").string(), (folder_ / "ready").string()};
    command.insert(command.end(), addresses.begin(), addresses.end());
    std::string error;
    auto process = ChildProcess::start(command, {}, &error);
    if (!process) return;
    // The child's own exit ends the wait too, so a failed start does not use up the time-out.
    if (!wait_until([&] { return std::filesystem::exists(folder_ / "ready") || !process->running(); }) ||
        !process->running()) {
        return;
    }
    process_ = std::move(process);
}

StrangerEngine::~StrangerEngine() {
    if (process_) {
        process_->kill();
        process_->wait();
    }
}

std::string StrangerEngine::received() const { return read_file(folder_ / "log"); }

}  // namespace plumo::test
