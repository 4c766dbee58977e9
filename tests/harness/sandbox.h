// Helpers every test uses: a folder of its own, file reading and writing, waiting for a
// condition with a deadline. Tests run inside tests/harness/isolated-run, which gives the
// whole program a private HOME, network namespace, session bus and X server.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace plumo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::filesystem::path source_root();
std::filesystem::path build_root();
std::filesystem::path home_dir();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// What a file Plumo reads can be instead of a file: each of these once stopped, hung or
// exhausted the reader.
enum class OddFile { folder, pipe, link_to_dev_zero };
inline constexpr OddFile kOddFiles[] = {OddFile::folder, OddFile::pipe, OddFile::link_to_dev_zero};
const char* odd_file_name(OddFile kind);  // "a folder", ...
// Puts one at `path` (which must be free).
void make_odd_file(const std::filesystem::path& path, OddFile kind);

// Polls `condition` every `interval` until it holds or `timeout` passes; returns its last value.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds interval = std::chrono::milliseconds(50));

// A free TCP port on 127.0.0.1 (bound and released again).
int free_local_port();

}  // namespace plumo::test
