// Deleting what a download left behind must never reach outside its folder, whatever name
// the engine or a torrent reports.
#include "contained_path.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

TEST(PathInside, acceptsOnlyPathsBelowTheFolder) {
    TempDir root;
    const fs::path folder = root / "downloads";
    fs::create_directories(folder / "sub");
    fs::create_directories(root / "elsewhere");
    fs::create_symlink(root / "elsewhere", folder / "link-out");
    fs::create_symlink(root / "elsewhere" / "file", folder / "file-link");

    const struct {
        fs::path candidate;
        std::optional<fs::path> expected;
    } cases[] = {
        {"file.bin", folder / "file.bin"},
        {"sub/part.bin", folder / "sub" / "part.bin"},
        {folder / "abs.bin", folder / "abs.bin"},
        {"sub/../file.bin", folder / "file.bin"},
        {"file-link", folder / "file-link"},        // the link itself, not where it points
        {"../outside.bin", std::nullopt},
        {"sub/../../outside.bin", std::nullopt},
        {root / "elsewhere" / "x", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"link-out/x", std::nullopt},               // through a link that leaves the folder
        {".", std::nullopt},                        // the folder itself never goes
        {"sub/..", std::nullopt},
        {"", std::nullopt},
        {root / "downloads-other" / "x", std::nullopt},  // a sibling sharing the prefix
    };
    for (const auto& [candidate, expected] : cases) {
        EXPECT_EQ(path_inside(folder, candidate), expected) << candidate;
    }
}

}  // namespace
}  // namespace plumo::test
