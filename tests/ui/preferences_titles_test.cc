// The Preferences dialog's page titles show whole in a window 800 pixels wide.
#include "preferences_titles.h"

namespace plumo::test {
namespace {

TEST(PreferencesTitles, pageTitlesShowWholeInAWindow800PixelsWide) {
    AppHarness harness;
    expect_page_titles_whole(harness, 800, "preferences-titles");
}

}  // namespace
}  // namespace plumo::test
