/*
 * Puts a Python proxy in front of an engine and reads back what it recorded. Two files in dir_
 * link the processes: the constructor waits for the port file and reads it once, while requests()
 * parses the request log again on each call. global_options() and tokens() are filters over
 * requests(), so they show the log as it stands at that moment. process_ is declared after dir_
 * and is therefore destroyed before the folder is removed.
 */
#include "rpc_recording_proxy.h"

#include <fstream>
#include <stdexcept>

namespace plumo::test {

namespace fs = std::filesystem;

RpcRecordingProxy::RpcRecordingProxy(int engine_port, std::optional<int> answer_only,
                                     std::vector<std::pair<std::string, int>> refusals) {
    const fs::path script = source_root() / "tests" / "harness" / "rpc_recording_proxy.py";
    const fs::path port_file = dir_ / "port";
    std::vector<std::string> command = {"python3", script.string(), "--upstream",
                                        "http://127.0.0.1:" + std::to_string(engine_port), "--log",
                                        (dir_ / "requests.jsonl").string(), "--port-file",
                                        port_file.string()};
    if (answer_only) {
        command.push_back("--answer-only");
        command.push_back(std::to_string(*answer_only));
    }
    for (const auto& [method, count] : refusals) {
        command.push_back("--refuse");
        command.push_back(method + ":" + std::to_string(count));
    }
    std::string error;
    process_ = ChildProcess::start(command, ChildOptions{}, &error);
    if (!process_) throw std::runtime_error(error);
    // The wait also ends when the proxy exits early, so a broken start fails without using up 15
    // seconds; the second look at the file tells the two outcomes apart.
    if (!wait_until([&] { return fs::exists(port_file) || !process_->running(); },
                    std::chrono::seconds(15)) ||
        !fs::exists(port_file)) {
        throw std::runtime_error("the recording proxy did not start");
    }
    const std::string line = read_file(port_file);
    // Takes the number after the first space. With no space, npos + 1 wraps to 0 and the whole
    // line is converted; stoi ignores a trailing newline.
    port_ = std::stoi(line.substr(line.find(' ') + 1));
}

nlohmann::json RpcRecordingProxy::requests() const {
    auto entries = nlohmann::json::array();
    std::ifstream in(dir_ / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) break;  // still being written
        const auto entry = nlohmann::json::parse(line);
        // The body is JSON held as text inside a JSON entry, hence the second parse. A body that
        // isn't valid JSON becomes a discarded value instead of an exception, and the is_object()
        // checks in the filters then skip it.
        entries.push_back(nlohmann::json::parse(entry.at("body").get<std::string>(), nullptr, false));
    }
    return entries;
}

std::vector<std::pair<std::string, std::string>> RpcRecordingProxy::global_options() const {
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& request : requests()) {
        if (!request.is_object() || request.value("method", "") != "aria2.changeGlobalOption") continue;
        // Index 1 holds the options because the secret token takes index 0; at() throws if a
        // request came without it.
        for (const auto& [name, value] : request.at("params").at(1).items()) {
            options.emplace_back(name, value.get<std::string>());
        }
    }
    return options;
}

std::vector<std::string> RpcRecordingProxy::tokens() const {
    std::vector<std::string> tokens;
    for (const auto& request : requests()) {
        if (!request.is_object()) continue;
        const auto& params = request.value("params", nlohmann::json::array());
        // A first parameter that isn't a string, as in system.multicall, adds nothing.
        if (!params.empty() && params[0].is_string()) tokens.push_back(params[0].get<std::string>());
    }
    return tokens;
}

}  // namespace plumo::test
