// The tray menu speaks the main program's language: plumomain hands plumo-tray its labels.
#include "app_harness.h"
#include "exit_program.h"
#include "fake_tray_host.h"
#include "sandbox.h"
#include "stringstorage.h"

#include "build-config.h"

#include <gtest/gtest.h>
#include <libintl.h>

namespace plumo::test {
namespace {

TEST(GermanTray, theMenuShowsTheGermanLabelsInOrder) {
    // The catalogue as built, before it is installed.
    bindtextdomain(GETTEXT_PACKAGE, (build_root() / "po").c_str());
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    stringstorage::setstrings_linux();

    FakeTrayHost host;
    host.start_watcher();
    AppHarness harness;
    exitProgram(harness.win(), true);
    ASSERT_TRUE(spin_until([&] { return host.items().size() == 1; }));
    EXPECT_EQ(host.menu_labels(host.items()[0]), (std::vector<std::string>{"Anzeigen", "Beenden"}));
}

}  // namespace
}  // namespace plumo::test
