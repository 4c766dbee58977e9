// The Linux form of the sandbox helpers that differ between the systems (the rest are in
// sandbox_files.cc; the Windows form is tests/windows/sandbox.cc).
#include "sandbox.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace plumo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    const char* base = std::getenv("PLUMO_TEST_SANDBOX");
    // mkdtemp writes over the six X's in this string's own buffer, so `pattern` afterwards holds
    // the real folder name.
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

}  // namespace plumo::test
