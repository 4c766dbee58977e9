// The Windows form of the tests' sandbox helpers that differ between the systems
// (tests/harness/sandbox.h; the shared ones are in tests/harness/sandbox_files.cc). The run's
// folder, PLUMO_TEST_SANDBOX, comes from the Wine wrapper tools/windows-build writes.
#include "sandbox.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace plumo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* sandbox = std::getenv("PLUMO_TEST_SANDBOX");
    const fs::path base = sandbox && *sandbox ? fs::path(sandbox) : fs::temp_directory_path();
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

}  // namespace plumo::test
