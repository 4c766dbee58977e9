// The Preferences dialog's page titles show whole in German in a window 800 pixels wide: the
// German titles are the longer ones.
#include "preferences_titles.h"
#include "stringstorage.h"

#include "build-config.h"

#include <libintl.h>

namespace plumo::test {
namespace {

TEST(PreferencesTitles, germanPageTitlesShowWholeInAWindow800PixelsWide) {
    // The catalogue as built, before it is installed.
    bindtextdomain(GETTEXT_PACKAGE, (build_root() / "po").c_str());
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    stringstorage::setstrings_linux();
    ASSERT_STRNE(dgettext(GETTEXT_PACKAGE, "Torrent Settings"), "Torrent Settings");

    AppHarness harness;
    expect_page_titles_whole(harness, 800, "preferences-titles-de");
}

}  // namespace
}  // namespace plumo::test
