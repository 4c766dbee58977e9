// The tray menu and the background notification speak the main program's language: plumomain
// hands plumo-tray its labels.
#include "app_harness.h"
#include "desktop_fakes.h"
#include "fake_tray_host.h"
#include "sandbox.h"
#include "stringstorage.h"

#include "build-config.h"

#include <gtest/gtest.h>
#include <libintl.h>

namespace plumo::test {
namespace {

// One test: only the first application in a process gets onto the bus for its notifications.
TEST(GermanTray, theBackgroundNotificationAndTheMenuShowTheGermanTexts) {
    // The catalogue as built, before it is installed.
    bindtextdomain(GETTEXT_PACKAGE, (build_root() / "po").c_str());
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    stringstorage::setstrings_linux();

    FakeDesktopService notifications("notifications");
    write_config({{"use_tray", "true"}});
    FakeTrayHost host;
    AppHarness harness;
    // No tray host yet: the notification is the way back, with its buttons.
    gtk_window_close(harness.window());
    ASSERT_TRUE(spin_until([&] { return !notifications.calls().empty(); }));
    const Json shown = notifications.calls()[0];
    EXPECT_EQ(shown.value("summary", ""), "Hintergrundmodus");
    EXPECT_EQ(shown.value("body", ""),
              "Die Downloads werden im Hintergrund fortgesetzt. Plumo läuft weiter: Wählen Sie hier „Anzeigen“ "
              "oder starten Sie Plumo erneut, um das Fenster zurückzuholen.");
    EXPECT_EQ(shown["actions"],
              Json::array({"default", "", "app.show-window", "Anzeigen", "app.quit", "Beenden"}));

    host.start_watcher();
    ASSERT_TRUE(spin_until([&] { return host.items().size() == 1; }));
    EXPECT_EQ(host.menu_labels(host.items()[0]), (std::vector<std::string>{"Anzeigen", "Beenden"}));
}

}  // namespace
}  // namespace plumo::test
