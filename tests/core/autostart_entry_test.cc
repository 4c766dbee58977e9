/*
 * Checks the desktop entry that starts the program at login: its exact text and path, and how it
 * is written to and removed from a config folder. Quoting is tested as a round trip: a helper
 * reads the generated text back through GLib to an argument list, which must equal the path that
 * went in. The tests that touch the disk pass a temporary folder as the config folder.
 */
#include "autostart_entry.h"
#include "sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The command the session would run for the entry: its Exec value read as a desktop entry
// string, field codes' "%%" taken back to "%", then split as the Exec syntax says.
std::vector<std::string> exec_command_of(const std::string& entry_text) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> command;
    // If loading, lookup or splitting fails, the command stays empty, so a comparison with a
    // one-element list fails.
    if (g_key_file_load_from_data(file, entry_text.c_str(), entry_text.size(), G_KEY_FILE_NONE, nullptr)) {
        // This read already undoes the key file's own escapes: four backslashes in the text come
        // back as two, and the split below makes them one.
        if (char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
            std::string unpercented;
            for (const char* c = exec; *c; ++c) {
                unpercented += *c;
                // Skipping the second sign keeps it from starting another pair, so "100%%/%%f"
                // gives "100%/%f" and "%%%%" gives "%%". At the last character c[1] is the
                // terminating null.
                if (c[0] == '%' && c[1] == '%') ++c;
            }
            g_free(exec);
            int argc = 0;
            char** argv = nullptr;
            // GLib removes quotes and backslashes here but expands neither $HOME nor backticks. It
            // sets argv only on success, so only this branch frees it.
            if (g_shell_parse_argv(unpercented.c_str(), &argc, &argv, nullptr)) {
                for (int i = 0; i < argc; ++i) command.emplace_back(argv[i]);
                g_strfreev(argv);
            }
        }
    }
    g_key_file_free(file);
    return command;
}

TEST(AutostartEntry, isAnApplicationEntryThatStartsTheProgram) {
    EXPECT_EQ(autostart_entry_text("/usr/bin/plumomain"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Plumo\n"
              "Comment=Download manager\n"
              "Exec=\"/usr/bin/plumomain\"\n"
              "Icon=org.plumo.Plumo\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(autostart_entry_path("/home/u/.config"),
              fs::path("/home/u/.config/autostart/org.plumo.Plumo.desktop"));
}

TEST(AutostartEntry, anyProgramPathStaysOneArgumentAndNothingMore) {
    const char* paths[] = {
        "/opt/My Programs/plumomain",
        "/opt/quote\"d/plumomain",
        "/opt/$HOME/`id`/plumomain",
        "/opt/back\\slash/plumomain",
        "/opt/100%/%f %u/plumomain",
        "/opt/semi;colon & amp/plumomain",
        "/opt/new\nline\nExec=/bin/evil/plumomain",
        "/opt/tab\there/ünïcödé/plumomain",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const std::string text = autostart_entry_text(path);
        // A path split at a space would give two elements. The count below is the header plus
        // seven keys; the path with two line breaks would make it ten if they were written raw.
        EXPECT_EQ(exec_command_of(text), std::vector<std::string>{path});
        // One key per line, none of them smuggled in by the path.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    }
}

TEST(AutostartEntry, installingWritesTheEntryAgainAndRemovingTakesItAway) {
    TempDir config;
    const fs::path entry = autostart_entry_path(config.path());
    // The test does not create the autostart folder itself, so installing has to cope without it.
    ASSERT_TRUE(install_autostart_entry(config.path(), "/usr/bin/plumomain"));
    EXPECT_EQ(test::read_file(entry), autostart_entry_text("/usr/bin/plumomain"));
    // Switching on twice: simply written again.
    ASSERT_TRUE(install_autostart_entry(config.path(), "/usr/local/bin/plumomain"));
    EXPECT_EQ(test::read_file(entry), autostart_entry_text("/usr/local/bin/plumomain"));

    ASSERT_TRUE(remove_autostart_entry(config.path()));
    EXPECT_FALSE(fs::exists(entry));
    // Already gone: the program does not start at login, as asked.
    EXPECT_TRUE(remove_autostart_entry(config.path()));
}

TEST(AutostartEntry, failuresSayWhatCouldNotBeDone) {
    {
        TempDir config;
        // A plain file holding the folder's name keeps the folder from being created.
        test::write_file(config / "autostart", "not a folder");
        const Status installed = install_autostart_entry(config.path(), "/usr/bin/plumomain");
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.message().find((config / "autostart").string()), std::string::npos)
            << installed.message();
    }
    {
        // A new folder is needed, as the plain file above would block create_directories.
        TempDir config;
        // An entry that is a folder with something in it cannot be removed.
        fs::create_directories(autostart_entry_path(config.path()) / "inside");
        const Status removed = remove_autostart_entry(config.path());
        ASSERT_FALSE(removed);
        EXPECT_NE(removed.message().find("org.plumo.Plumo.desktop"), std::string::npos) << removed.message();
    }
}

}  // namespace
}  // namespace plumo
