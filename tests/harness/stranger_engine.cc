/*
 * Runs a Python script as a child process that takes a port, and learns its state from two files
 * in a temporary folder: the log and the ready file. The plain constructor waits for the ready
 * file, the waiting one only for the log, so bound() may still be false afterwards.
 */
#include "stranger_engine.h"

#include <filesystem>

namespace plumo::test {

std::vector<std::string> StrangerEngine::command(int port) const {
    return {"python3", (source_root() / "tests" / "harness" / "stranger_engine.py").string(),
            std::to_string(port), (folder_ / "log").string(), (folder_ / "ready").string()};
}

StrangerEngine::StrangerEngine(int port, std::vector<std::string> addresses) {
    std::vector<std::string> arguments = command(port);
    arguments.insert(arguments.end(), addresses.begin(), addresses.end());
    std::string error;
    auto process = ChildProcess::start(arguments, {}, &error);
    if (!process) return;
    // A child that exits early also ends the wait. The local process is then dropped, process_
    // stays null and listening() gives false.
    if (!wait_until([&] { return bound() || !process->running(); }) || !process->running()) return;
    process_ = std::move(process);
}

StrangerEngine::StrangerEngine(Waiting, int port) {
    std::vector<std::string> arguments = command(port);
    arguments.push_back("--wait");
    std::string error;
    process_ = ChildProcess::start(arguments, {}, &error);
    // Its log exists once it runs.
    if (process_ && !wait_until([&] { return std::filesystem::exists(folder_ / "log") || !process_->running(); }))
        process_.reset();
}

std::unique_ptr<StrangerEngine> StrangerEngine::lying_in_wait(int port) {
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<StrangerEngine>(new StrangerEngine(Waiting{}, port));
}

bool StrangerEngine::bound() const { return std::filesystem::exists(folder_ / "ready"); }

StrangerEngine::~StrangerEngine() {
    if (process_) {
        process_->kill();
        process_->wait();
    }
}

std::string StrangerEngine::received() const { return read_file(folder_ / "log"); }

}  // namespace plumo::test
