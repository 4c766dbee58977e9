// The writability check with real faults: a missing folder, a file, a read-only and a full
// file system (tmpfs mounts in the test's own mount namespace, where root ignores file modes).
#include "writable_folder.h"

#include "sandbox.h"
#include "tmpfs_mount.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

bool empty_folder(const fs::path& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().filename() != ".filler") return false;
    }
    return true;
}

TEST(WritableFolder, findsOutByWritingAFile) {
    TempDir root;
    write_file(root / "a-file", "x");
    fs::create_directories(root / "no-permission");
    ::chmod((root / "no-permission").c_str(), 0);
    TmpfsMount read_only(root / "read-only", TmpfsMount::Kind::read_only);
    TmpfsMount full(root / "full", TmpfsMount::Kind::full);
    ASSERT_TRUE(read_only.mounted() && full.mounted());

    const struct {
        const char* what;
        fs::path folder;
        const char* reason;  // "" : writable
    } cases[] = {
        {"a writable folder", root.path(), ""},
        // Root writes there anyway; the check says what a write would do, not what the mode says.
        {"a folder without permissions, as root", root / "no-permission", ""},
        {"a folder that doesn't exist", root / "gone", "No such file or directory"},
        {"no setting at all", fs::path(), "No such file or directory"},
        {"a file", root / "a-file", "Not a directory"},
        {"a read-only file system", root / "read-only", "Read-only file system"},
        {"a full file system", root / "full", "No space left on device"},
    };
    for (const auto& [what, folder, reason] : cases) {
        SCOPED_TRACE(what);
        const Status checked = check_writable_folder(folder);
        EXPECT_EQ(checked.message(), reason);
        EXPECT_EQ(checked.ok(), std::string(reason).empty());
    }
    // The probe leaves nothing behind.
    EXPECT_TRUE(empty_folder(root / "no-permission"));
    EXPECT_TRUE(empty_folder(root / "full"));
    for (const auto& entry : fs::directory_iterator(root.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".plumo-write-check"), std::string::npos);
    }
}

TEST(WritableFolder, namesTheFolderAndTheReason) {
    EXPECT_EQ(unwritable_folder_text("/media/disk", "Read-only file system", untranslated),
              "Downloads can't be saved in \u201c/media/disk\u201d: Read-only file system");
}

}  // namespace
}  // namespace plumo::test
