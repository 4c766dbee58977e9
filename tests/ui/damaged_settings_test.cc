// A plumo.conf with values of the wrong type or nested far too deep: the program starts with
// its window and its engine, the damaged keys at their defaults, the other settings as stored.
#include "app_harness.h"
#include "sandbox.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

TEST(DamagedSettings, startWithTheWindowAndTheDefaultsForTheDamagedKeys) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        const char* key;
        std::string value_text;
    } cases[] = {
        {"remote", "1"},
        {"remote", "null"},
        {"download_directory", "{\"path\": \"/tmp\"}"},
        {"schedule_enabled", "[1]"},
        {"window_size", "\"800x630\""},
        {"schedule", "{\"days\": [0]}"},
        {"torrent_seeding_ratio", "null"},
        {"schedule", deep},
        {"default_mode", deep},
    };
    const Json defaults = default_appconf((home_dir() / "Downloads").string());
    for (const auto& [key, value_text] : cases) {
        SCOPED_TRACE(std::string(key) + " = " + value_text.substr(0, 40));
        std::string text = to_json_text(Json{{"download_segments", "7"}});
        text.pop_back();
        write_file(home_dir() / ".plumo" / "plumo.conf", text + ", \"" + key + "\": " + value_text + "}");

        AppHarness harness;
        ASSERT_NE(harness.window(), nullptr);
        EXPECT_TRUE(harness.win().constructed());
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness.window())); }))
            << "the window is shown";
        EXPECT_TRUE(harness.win().engine().api) << "the local engine is in use";
        EXPECT_EQ(harness.win().appconf().get(key), defaults[key]);
        EXPECT_EQ(harness.win().appconf().text("download_segments"), "7");
    }
}

}  // namespace
}  // namespace plumo::test
