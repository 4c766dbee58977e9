// Shown texts come from the German catalogue under a German locale.
#include "app_harness.h"
#include "engine_error_text.h"
#include "sandbox.h"
#include "stringstorage.h"

#include "build-config.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <libintl.h>

namespace plumo::test {
namespace {

// The catalogue as built, before it is installed.
void use_built_catalogue() {
    // Binds the domain to the build tree before any harness exists, so texts looked up while the
    // window is built already find this catalogue. UTF-8 output lets them be compared with the
    // literals below.
    bindtextdomain(GETTEXT_PACKAGE, (build_root() / "po").c_str());
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    stringstorage::setstrings_linux();
}

TEST(GermanLocale, alertTextComesFromTheGermanCatalogue) {
    use_built_catalogue();

    write_config({{"torrent_enabled", "0"}});
    AppHarness harness;
    harness.app().add_downloads({"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"});
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    std::string body = adw_alert_dialog_get_body(ADW_ALERT_DIALOG(harness.visible_dialog()));
    // dgettext hands back its own argument when it finds no translation, so the next check alone
    // would also pass without a catalogue. This one rules that out.
    EXPECT_NE(body, "Torrenting is disabled.");
    EXPECT_EQ(body, dgettext(GETTEXT_PACKAGE, "Torrenting is disabled."));
    EXPECT_STREQ(adw_status_page_get_title(harness.win().drop().drag_drop_status_page.get()),
                 dgettext(GETTEXT_PACKAGE, "Torrent"));
}

TEST(GermanLocale, theReasonsOfFailuresComeFromTheGermanCatalogue) {
    use_built_catalogue();

    write_config({{"download_directory", "/nonexistent/gone"}});
    AppHarness harness;
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    // The German wording is spelled out here, so a lookup that falls back to English fails.
    EXPECT_STREQ(adw_alert_dialog_get_heading(ADW_ALERT_DIALOG(harness.visible_dialog())),
                 "Ein Download-Ordner kann nicht verwendet werden");
    // The code 9 is shown and also picks the translated reason, while the engine's own message
    // stays as it came.
    EXPECT_EQ(engine_error_text("9", "flush failure", stringstorage::gettext),
              "Ein Fehler ist aufgetreten: 9 \u2014 Nicht genug Speicherplatz: flush failure");
}

}  // namespace
}  // namespace plumo::test
