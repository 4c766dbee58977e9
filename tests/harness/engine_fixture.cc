/*
 * Runs real aria2c processes for tests, each with an RPC client and a download folder. A
 * constructor starts the process, connects a client with the same secret and returns only after a
 * version request has been answered; a failed start or a missing answer is thrown as a
 * runtime_error. The destructors share one way of stopping: a shutdown request, SIGTERM, and a
 * kill if the process outlasts the limit.
 */
#include "engine_fixture.h"

#include "random_secret.h"

#include <stdexcept>
#include <thread>

namespace plumo::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(5);

}  // namespace

std::string aria2c_path() {
    auto found = find_program("aria2c");
    if (!found) throw std::runtime_error("aria2c is not on PATH");
    return *found;
}

void wait_for_engine(Aria2Client& client, ChildProcess& process) {
    std::string last_error = "no answer";
    bool answered = wait_until(
        [&] {
            try {
                client.version();
                return true;
            } catch (const RpcError& error) {
                last_error = error.what();
                return !process.running();  // stop asking a dead engine
            }
        },
        kStartLimit);
    // A process that died also ends the wait with true, so only the second check tells it from one
    // that answered. The message carries the error of the last failed request.
    if (!answered || !process.running())
        throw std::runtime_error("the engine did not answer: " + last_error);
}

void stop_engine(Aria2Client& client, ChildProcess& process) {
    if (!process.running()) return;
    try {
        client.shutdown(true);
        // aria2c lingers three seconds after a shutdown request so that its answer gets out;
        // the answer is in, so SIGTERM (its own quick way out) spares every test that wait.
        process.terminate();
    } catch (const RpcError&) {
        // An engine that does not answer is killed below.
    }
    // An engine that failed the shutdown request was sent no SIGTERM, so it usually gets the full
    // five seconds before the kill.
    if (!process.wait_for(kStopLimit)) process.kill();
    process.wait();
}

LocalEngine::LocalEngine() : secret_(make_random_secret()) {
    std::string error;
    started_ = start_local_engine(aria2c_path(), secret_, runtime_.path(), &error);
    if (!started_.process) throw std::runtime_error(error);
    client_ = Aria2Client::create("http://localhost", std::to_string(kLocalEnginePort), secret_);
    wait_for_engine(*client_, *started_.process);
    started_.forget_secret_file();
    // The start call is given no download folder, so it is set over RPC before a test can add
    // anything.
    client_->call("aria2.changeGlobalOption",
                  Json::array({Json{{"dir", downloads_.path().string()}}}));
}

LocalEngine::~LocalEngine() {
    if (started_.process) stop_engine(*client_, *started_.process);
}

SecondEngine::SecondEngine(int port, std::string secret)
    : port_(port), secret_(secret.empty() ? make_random_secret() : std::move(secret)) {
    std::vector<std::string> command = {
        aria2c_path(),
        "--no-conf",
        "--enable-rpc",
        "--rpc-listen-port=" + std::to_string(port),
        "--rpc-secret=" + secret_,
        "--enable-dht=false",
        "--enable-dht6=false",
        "--bt-enable-lpd=false",
        "--dir=" + downloads_.path().string(),
    };
    ChildOptions options;
    options.die_with_parent = true;
    std::string error;
    process_ = ChildProcess::start(command, options, &error);
    if (!process_) throw std::runtime_error(error);
    client_ = Aria2Client::create("http://127.0.0.1", std::to_string(port), secret_);
    wait_for_engine(*client_, *process_);
}

SecondEngine::~SecondEngine() {
    if (process_) stop_engine(*client_, *process_);
}

}  // namespace plumo::test
