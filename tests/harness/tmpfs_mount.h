// A small tmpfs mounted over a folder for the life of the object: a full disk once its few
// bytes are used, or a read-only one. The tests' sandbox runs them as root in a mount namespace
// of their own, so the mount is seen by the test, the program and the engine, and by nothing
// outside.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace plumo::test {

class TmpfsMount {
public:
    enum class Kind { small, full, read_only };
    // Mounts over `folder` (created when missing). `small`: an empty tmpfs of `bytes`, full
    // once they are used; `full`: the same, filled to the last byte by a file of its own, so
    // nothing more can be written; `read_only`: an empty tmpfs mounted read-only. Fails the
    // current test when the mount cannot be made.
    TmpfsMount(std::filesystem::path folder, Kind kind, std::size_t bytes = 64 * 1024);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    // Leaves the folder as it was before; the destructor does it too.
    void unmount();

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace plumo::test
