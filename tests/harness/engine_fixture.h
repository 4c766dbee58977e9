// The real engine for tests: aria2c started by Plumo's own start-up code (LocalEngine), and a
// second aria2c on another loopback port that stands in for a remote engine (SecondEngine).
// Both are ended when the helper goes away.
#pragma once

#include "engine_launch.h"
#include "rpc_client.h"
#include "sandbox.h"

#include <memory>
#include <string>

namespace plumo::test {

// The path of aria2c on PATH; fails the calling test's set-up when there is none.
std::string aria2c_path();

// Asks `client` for the engine's version until it answers or `process` ends, for at most
// ten seconds; throws std::runtime_error when it does not answer.
void wait_for_engine(Aria2Client& client, ChildProcess& process);

// Shuts the engine down (JSON-RPC request, then SIGTERM), waits up to five seconds, then
// kills it.
void stop_engine(Aria2Client& client, ChildProcess& process);

class LocalEngine {
public:
    // Starts aria2c with start_local_engine and a fresh random secret, waits until it answers,
    // removes the secret file (as the program does once the engine has answered), and points
    // the engine's download folder at download_dir().
    LocalEngine();
    ~LocalEngine();
    LocalEngine(const LocalEngine&) = delete;
    LocalEngine& operator=(const LocalEngine&) = delete;

    std::shared_ptr<Aria2Client> client() const { return client_; }
    const std::string& secret() const { return secret_; }
    ChildProcess& process() const { return *started_.process; }
    int port() const { return kLocalEnginePort; }
    const std::filesystem::path& download_dir() const { return downloads_.path(); }

private:
    TempDir runtime_;
    TempDir downloads_;
    std::string secret_;
    StartedEngine started_;
    std::shared_ptr<Aria2Client> client_;
};

// aria2c on 127.0.0.1:`port` with its secret on the command line (acceptable in a test), no
// DHT and no local peer discovery, downloading into a folder of its own.
class SecondEngine {
public:
    // `secret` empty: a fresh random one.
    explicit SecondEngine(int port, std::string secret = "");
    ~SecondEngine();
    SecondEngine(const SecondEngine&) = delete;
    SecondEngine& operator=(const SecondEngine&) = delete;

    // A client as remote mode makes it: host, port as text, secret.
    std::shared_ptr<Aria2Client> client() const { return client_; }
    const std::string& secret() const { return secret_; }
    ChildProcess& process() const { return *process_; }
    int port() const { return port_; }
    const std::filesystem::path& download_dir() const { return downloads_.path(); }

private:
    int port_;
    TempDir downloads_;
    std::string secret_;
    std::unique_ptr<ChildProcess> process_;
    std::shared_ptr<Aria2Client> client_;
};

}  // namespace plumo::test
