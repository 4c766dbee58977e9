// Deleting what a download left behind must never reach outside its folder, whatever name
// the engine or a torrent reports.
#include "contained_path.h"
#include "own_folder.h"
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

// The folder above Plumo's own is no such folder: a download writes there by plain names
// only, and the default download folder is often the home folder.
TEST(WithinOwnFolder, isTheOwnFolderAndWhatLiesInsideItByNameOrByLink) {
    TempDir home;
    const fs::path own = home / ".plumo";
    fs::create_directories(own / "state");
    fs::create_directories(home / "Downloads");
    fs::create_symlink(own / "state", home / "Downloads" / "to-state");
    fs::create_symlink(home / ".plumo", home / "plumo-link");
    const struct {
        fs::path folder;
        bool within;
    } cases[] = {
        {own, true},
        {own.string() + "/", true},
        {own / "state", true},
        {own / "state" / "later", true},      // not there yet
        {own / "." / "state", true},
        {home / "Downloads" / ".." / ".plumo", true},
        {home / "Downloads" / "to-state", true},
        {home / "plumo-link" / "state", true},
        {home.path(), false},
        {home.path().parent_path(), false},
        {"/", false},
        {home / "Downloads", false},
        {home / ".plumo-other", false},
        {home / ".plum", false},
        {"", false},
    };
    for (const auto& [folder, within] : cases) {
        EXPECT_EQ(is_within_own_folder(folder, own), within) << folder;
    }
    // Named through a link of its own, the folder is the same.
    EXPECT_TRUE(is_within_own_folder(own / "state", home / "plumo-link"));
}

}  // namespace
}  // namespace plumo::test
