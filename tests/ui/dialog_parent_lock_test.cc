// The dialog parent lock, with real libadwaita dialogs presented over a plain GtkWindow (as
// over the Windows program's main window, each such dialog is a window of its own).
#include "app_harness.h"
#include "window/dialog_parent_lock.h"

#include <adwaita.h>
#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

class MainContextOwner : public ::testing::Environment {
public:
    // The tests turn the default main context themselves, so this thread owns it for the whole
    // run.
    void SetUp() override {
        g_main_context_acquire(nullptr);
        // adw_init also initializes GTK. It comes before the lock is installed and before any test
        // makes a widget.
        adw_init();
        install_dialog_parent_lock();
    }
    void TearDown() override { g_main_context_release(nullptr); }
};
[[maybe_unused]] ::testing::Environment* const main_context_owner =
    ::testing::AddGlobalTestEnvironment(new MainContextOwner);

class DialogParentLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A plain GtkWindow cannot hold an AdwDialog inside itself, so libadwaita gives each
        // dialog its own window, the case the lock is for.
        window = GTK_WIDGET(gtk_window_new());
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }));
    }
    void TearDown() override {
        gtk_window_destroy(GTK_WINDOW(window));
        // Lets the main loop finish the destruction before the next test opens its window.
        spin_for(50ms);
    }

    AdwDialog* present_alert(GtkWidget* parent) {
        AdwDialog* alert = adw_alert_dialog_new("Heading", "Body");
        adw_alert_dialog_add_response(ADW_ALERT_DIALOG(alert), "ok", "OK");
        adw_dialog_present(alert, parent);
        // Presenting takes effect over some turns of the main loop; the lock is checked only once
        // the dialog is realized.
        EXPECT_TRUE(spin_until([&] { return gtk_widget_get_realized(GTK_WIDGET(alert)); }));
        return alert;
    }
    void close(AdwDialog* dialog) {
        // Closes without asking the dialog whether it may close; the spin then lets the parent be
        // unlocked.
        adw_dialog_force_close(dialog);
        spin_for(50ms);
    }

    GtkWidget* window = nullptr;
};

TEST_F(DialogParentLockTest, TheWindowIsInsensitiveWhileItsDialogIsOpen) {
    AdwDialog* alert = present_alert(window);
    EXPECT_FALSE(gtk_widget_get_sensitive(window));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(alert)));
    close(alert);
    EXPECT_TRUE(gtk_widget_get_sensitive(window));

}

TEST_F(DialogParentLockTest, TheWindowStaysLockedUntilItsLastDialogCloses) {
    AdwDialog* first = present_alert(window);
    AdwDialog* second = present_alert(window);
    // The older dialog goes first, so the lock has to depend on all open dialogs and not on the
    // first or the latest.
    close(first);
    EXPECT_FALSE(gtk_widget_get_sensitive(window));
    close(second);
    EXPECT_TRUE(gtk_widget_get_sensitive(window));
}

TEST_F(DialogParentLockTest, ADialogOverADialogLocksThatDialogsWindowOnly) {
    AdwDialog* outer = present_alert(window);
    // The root of the outer dialog is its own window, not the test's; the inner dialog has to lock
    // that one.
    GtkWidget* outer_window = GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(outer)));
    AdwDialog* inner = present_alert(GTK_WIDGET(outer));
    EXPECT_FALSE(gtk_widget_get_sensitive(outer_window));
    EXPECT_FALSE(gtk_widget_get_sensitive(window));
    close(inner);
    EXPECT_TRUE(gtk_widget_get_sensitive(outer_window));
    // Still locked by the outer dialog: closing the inner one releases one level only.
    EXPECT_FALSE(gtk_widget_get_sensitive(window));
    close(outer);
    EXPECT_TRUE(gtk_widget_get_sensitive(window));
}

TEST_F(DialogParentLockTest, ADialogWithoutAWindowChangesNothing) {
    // With no parent there is nothing to lock, and a window that merely happens to be open must
    // not be chosen instead.
    AdwDialog* alone = present_alert(nullptr);
    EXPECT_TRUE(gtk_widget_get_sensitive(window));
    close(alone);
    EXPECT_TRUE(gtk_widget_get_sensitive(window));
}

}  // namespace
}  // namespace plumo::test
