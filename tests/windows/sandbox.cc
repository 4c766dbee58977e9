// The Windows form of the tests' sandbox helpers (tests/harness/sandbox.h). The run's folders
// come from tools' wine wrapper (tests/windows/meson.build): PLUMO_TEST_SANDBOX, a folder of
// this run's own, and HOME inside it.
#include "sandbox.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace plumo::test {

namespace fs = std::filesystem;

namespace {

fs::path from_environment(const char* name, const fs::path& otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? fs::path(value) : otherwise;
}

}  // namespace

TempDir::TempDir() {
    const fs::path base = from_environment("PLUMO_TEST_SANDBOX", fs::temp_directory_path());
    static std::mt19937 generator{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("case." + std::to_string(generator() % 1000000));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path source_root() { return from_environment("PLUMO_SOURCE_ROOT", fs::current_path()); }

fs::path build_root() { return from_environment("PLUMO_BUILD_ROOT", fs::current_path()); }

fs::path home_dir() { return from_environment("HOME", fs::temp_directory_path()); }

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

const char* odd_file_name(OddFile kind) {
    switch (kind) {
    case OddFile::folder: return "a folder";
    case OddFile::pipe: return "a pipe";
    case OddFile::link_to_dev_zero: return "a link to NUL";
    }
    return "";
}

// Windows has no named pipe in a folder; its stand-in is a second folder. The link to the
// NUL device is a symbolic link as on Linux.
void make_odd_file(const fs::path& path, OddFile kind) {
    switch (kind) {
    case OddFile::folder:
    case OddFile::pipe:
        fs::create_directory(path);
        break;
    case OddFile::link_to_dev_zero:
        fs::create_symlink("NUL", path);
        break;
    }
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

int free_local_port() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("no winsock");
    SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    if (fd == INVALID_SOCKET || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd != INVALID_SOCKET) closesocket(fd);
        throw std::runtime_error("no free port");
    }
    closesocket(fd);
    return ntohs(address.sin_port);
}

}  // namespace plumo::test
