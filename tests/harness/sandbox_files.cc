// The sandbox helpers both systems share: the temporary folder's removal, a free port, the
// build's folders, whole files, waiting.
#include "sandbox.h"

#include "socket_port.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace plumo::test {

namespace fs = std::filesystem;

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

int free_local_port() {
    const SocketHandle socket = open_socket(AF_INET, SOCK_STREAM);
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    const bool bound = socket != kNoSocket &&
                       ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close_socket(socket);
    if (!bound) throw std::runtime_error("no free port");
    return ntohs(address.sin_port);
}

fs::path source_root() {
    const char* root = std::getenv("PLUMO_SOURCE_ROOT");
    return root ? fs::path(root) : fs::current_path();
}

fs::path build_root() {
    const char* root = std::getenv("PLUMO_BUILD_ROOT");
    return root ? fs::path(root) : fs::current_path();
}

fs::path home_dir() {
    // The tests empty folders of this home (the records, the download folder): only a home
    // the test wrapper made for this run may be handed out, never a developer's own.
    if (!std::getenv("PLUMO_TEST_SANDBOX")) {
        std::fputs("This test changes files in its home folder: run it through meson test "
                   "(tests/harness/isolated-run gives it a home of its own).\n", stderr);
        std::abort();
    }
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) : fs::temp_directory_path();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace plumo::test
