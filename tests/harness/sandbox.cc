// The Linux form of the sandbox helpers that differ between the systems (the rest are in
// sandbox_files.cc; the Windows form is tests/windows/sandbox.cc).
#include "sandbox.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plumo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("PLUMO_TEST_SANDBOX");
    std::string pattern = (base ? fs::path(base) : fs::temp_directory_path()) / "case.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

const char* odd_file_name(OddFile kind) {
    switch (kind) {
    case OddFile::folder: return "a folder";
    case OddFile::pipe: return "a pipe";
    case OddFile::link_to_dev_zero: return "a link to /dev/zero";
    }
    return "";
}

void make_odd_file(const fs::path& path, OddFile kind) {
    switch (kind) {
    case OddFile::folder:
        fs::create_directory(path);
        break;
    case OddFile::pipe:
        if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
        break;
    case OddFile::link_to_dev_zero:
        fs::create_symlink("/dev/zero", path);
        break;
    }
}

int free_local_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace plumo::test
