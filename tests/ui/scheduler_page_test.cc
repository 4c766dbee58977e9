// The scheduler page on a preferences dialog over the real window: what it shows from the
// configuration, how edits mark it, and what Save and Cancel leave in plumo.conf.
#include "app_harness.h"
#include "media_fixture.h"
#include "window/main_window.h"
#include "window/scheduler.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// The type check comes first because gtk_button_get_label needs a button, and a button with a
// custom child can have no label, so the text is tested for null before it is compared.
GtkButton* button_labelled(GtkWidget* root, const char* label) {
    return GTK_BUTTON(find_descendant(root, [label](GtkWidget* widget) {
        const char* text = GTK_IS_BUTTON(widget) ? gtk_button_get_label(GTK_BUTTON(widget)) : nullptr;
        return text && std::string(text) == label;
    }));
}

// A null button, such as one button_labelled did not find, fails here, but ASSERT_NE leaves just
// this helper: the calling test runs on with the failure recorded. The signal's handlers run
// before the emission returns.
void click(GtkButton* button) {
    ASSERT_NE(button, nullptr);
    g_signal_emit_by_name(button, "clicked");
}

// Tests call open() first, since win() and page() dereference the harness it creates. The page
// under test is a subpage of the preferences dialog, so leaving it means popping it while the
// dialog stays.
class SchedulerPageTest : public ::testing::Test {
protected:
    void open(const Json& config = Json::object()) {
        // Written before the window exists, so that both the window's sidebar and the page start
        // from this configuration.
        write_config(config);
        harness = std::make_unique<AppHarness>();
        preferences = ADW_PREFERENCES_DIALOG(adw_preferences_dialog_new());
        // An empty page gives the dialog something to show beneath the scheduler subpage and to
        // return to when that is popped.
        adw_preferences_dialog_add(preferences, ADW_PREFERENCES_PAGE(adw_preferences_page_new()));
        adw_dialog_set_content_height(ADW_DIALOG(preferences), 480);  // as tall as a filled dialog
        adw_dialog_present(ADW_DIALOG(preferences), GTK_WIDGET(harness->window()));
        show_scheduler_dialog(win(), preferences);
        // Waiting for the page to be mapped matters for popped(), which takes an unmapped page as
        // one that was left.
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(page_widget()); }));
    }
    void TearDown() override {
        // Force-closing does not ask whether the dialog may close, so a page left with unsaved
        // edits cannot hold up the teardown. It happens while the window under the dialog still
        // exists.
        if (preferences) adw_dialog_force_close(ADW_DIALOG(preferences));
        harness.reset();
    }
    MainWindow& win() { return harness->win(); }
    // Looked up on each call, so after show_scheduler_dialog runs again the tests read the page
    // the window holds then.
    SchedulerPage& page() { return *win().scheduler_page(); }
    GtkWidget* page_widget() { return GTK_WIDGET(page().schedulerDialog.get()); }
    // Gives false if the page is still mapped after three seconds. Its widget must stay reachable
    // through the window after the pop, because that widget is what is polled.
    bool popped() {
        return spin_until([&] { return !gtk_widget_get_mapped(page_widget()); }, 3s);
    }
    std::vector<std::string> card_labels() {
        std::vector<std::string> labels;
        for (const TimespanEntry& entry : page().timespans_list) labels.push_back(gtk_label_get_text(entry.label));
        return labels;
    }
    // Judged by the label's parent, not its visibility: the label counts as shown while it sits
    // directly in the sidebar's content box.
    bool scheduler_label_shown() {
        return gtk_widget_get_parent(GTK_WIDGET(win().sidebar().sidebar_scheduler_label.get())) ==
               GTK_WIDGET(win().sidebar().sidebar_content_box);
    }

    // A pointer rather than a plain member, so that open() can write the configuration before the
    // harness is built.
    std::unique_ptr<AppHarness> harness;
    // Null until open() runs, which keeps TearDown from closing a dialog that was not made.
    AdwPreferencesDialog* preferences = nullptr;
};

// A span is day, start hour, start minute, end hour, end minute, with the day as its position in
// the drop-down: {2, 9, 30, 17, 0} is day 2 from 9:30 to 17:00.
const Json kTwoSpans = {{"schedule_enabled", 1},
                        {"schedule_mode", "exclusive"},
                        {"schedule", Json::array({Json::array({2, 9, 30, 17, 0}), Json::array({6, 22, 0, 23, 59})})}};

TEST_F(SchedulerPageTest, showsTheStoredScheduleWithoutCountingItAsAnEdit) {
    open(kTwoSpans);
    EXPECT_STREQ(adw_navigation_page_get_title(page().schedulerDialog.get()), "Scheduler");
    EXPECT_TRUE(gtk_switch_get_active(page().enabled_switch));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(page().enabled_switch)));
    EXPECT_FALSE(gtk_check_button_get_active(page().inclusive_switch));
    EXPECT_TRUE(gtk_check_button_get_active(page().exclusive_switch));
    ASSERT_EQ(page().timespans_list.size(), 2u);
    const TimespanEntry& second = page().timespans_list[1];
    EXPECT_EQ(gtk_drop_down_get_selected(page().timespans_list[0].day), 2u);
    EXPECT_EQ(gtk_drop_down_get_selected(second.day), 6u);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(second.start_h), 22);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(second.end_m), 59);
    EXPECT_EQ(card_labels(), (std::vector<std::string>{"1 / 2", "2 / 2"}));
    // Filling the widgets can emit the same change signals as a user's edit. Running the loop for
    // a while lets late ones arrive before the flag is read.
    spin_for(500ms);
    screenshot("scheduler-page");
    EXPECT_FALSE(page().anything_was_edited);
    EXPECT_TRUE(adw_navigation_page_get_can_pop(page().schedulerDialog.get()));
    // The Cancel button is null until the first edit; the next test finds it set after one.
    EXPECT_EQ(page().cancel_button, nullptr);

    // Left without an edit, nothing is stored.
    adw_preferences_dialog_pop_subpage(preferences);
    EXPECT_TRUE(popped());
    EXPECT_EQ(read_config()["schedule"], kTwoSpans["schedule"]);
}

TEST_F(SchedulerPageTest, withoutSpansTheScheduleCannotBeOnUntilOneIsAdded) {
    open();
    EXPECT_FALSE(gtk_switch_get_active(page().enabled_switch));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(page().enabled_switch)));
    EXPECT_TRUE(gtk_check_button_get_active(page().inclusive_switch));

    click(button_labelled(page_widget(), "Add Timespan"));
    ASSERT_EQ(page().timespans_list.size(), 1u);
    const TimespanEntry& added = page().timespans_list[0];
    EXPECT_EQ(gtk_drop_down_get_selected(added.day), 0u);
    // A new card starts as day 0 from 0:00 to 0:00, so the row saved below differs from zeros just
    // where the test edits it.
    for (GtkSpinButton* spin : {added.start_h, added.start_m, added.end_h, added.end_m})
        EXPECT_EQ(gtk_spin_button_get_value_as_int(spin), 0);
    EXPECT_EQ(card_labels(), (std::vector<std::string>{"1 / 1"}));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(page().enabled_switch)));
    // Edited: only Save or Cancel leave the page now.
    EXPECT_TRUE(page().anything_was_edited);
    EXPECT_FALSE(adw_navigation_page_get_can_pop(page().schedulerDialog.get()));
    ASSERT_NE(page().cancel_button, nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(page().cancel_button), "destructive-action"));

    gtk_switch_set_active(page().enabled_switch, TRUE);
    // Only the end hour changes, which makes the stored span 0, 0, 0, 17, 0.
    gtk_spin_button_set_value(page().timespans_list[0].end_h, 17);
    click(button_labelled(page_widget(), "Save"));
    EXPECT_TRUE(popped());
    const Json saved = read_config();
    EXPECT_EQ(saved["schedule_enabled"], 1);
    // The mode was neither configured nor touched, so this is the page's default, written out by
    // Save.
    EXPECT_EQ(saved["schedule_mode"], "inclusive");
    EXPECT_EQ(saved["schedule"], Json::array({Json::array({0, 0, 0, 17, 0})}));
    EXPECT_TRUE(scheduler_label_shown());
}

TEST_F(SchedulerPageTest, removingCardsRenumbersTheRestAndRemovesExactlyTheirOwnEntries) {
    open();
    for (int day : {1, 2, 3}) add_timespan_clicked(win(), day, 8, 0, 12, 0);
    // The identifier is copied first, because the entry it is read from goes away with the card.
    const int second = page().timespans_list[1].id;
    remove_timespan(win(), second);
    EXPECT_EQ(card_labels(), (std::vector<std::string>{"1 / 2", "2 / 2"}));

    // A card added after a removal has an identifier of its own.
    add_timespan_clicked(win(), 4, 8, 0, 12, 0);
    std::vector<int> ids;
    for (const TimespanEntry& entry : page().timespans_list) ids.push_back(entry.id);
    // Three entries must give three distinct identifiers. Numbering by the current count would
    // fail here: with 0, 1, 2 and the middle one removed, the next would be 2 again.
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 3u);
    remove_timespan(win(), page().timespans_list[2].id);  // the one just added
    EXPECT_EQ(page().timespans_list.size(), 2u);
    // Days 1 and 3 remain. Had the added card shared an identifier with day 3, this removal could
    // have taken the wrong entry.
    EXPECT_EQ(gtk_drop_down_get_selected(page().timespans_list[0].day), 1u);
    EXPECT_EQ(gtk_drop_down_get_selected(page().timespans_list[1].day), 3u);

    click(button_labelled(page_widget(), "Save"));
    EXPECT_EQ(read_config()["schedule"],
              Json::array({Json::array({1, 8, 0, 12, 0}), Json::array({3, 8, 0, 12, 0})}));
}

TEST_F(SchedulerPageTest, removingTheLastCardSwitchesTheScheduleOffAndSaveHidesTheSidebarLabel) {
    Json one_span = kTwoSpans;
    // The copy keeps schedule_enabled at 1, so the page opens with its switch on and the removal
    // has something to turn off.
    one_span["schedule"] = Json::array({Json::array({0, 9, 0, 17, 0})});
    open(one_span);
    EXPECT_TRUE(scheduler_label_shown());
    remove_timespan(win(), page().timespans_list[0].id);
    EXPECT_FALSE(gtk_switch_get_active(page().enabled_switch));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(page().enabled_switch)));
    click(button_labelled(page_widget(), "Save"));
    const Json saved = read_config();
    // The switch was not touched by the test: the 0 comes from removing the last card.
    EXPECT_EQ(saved["schedule_enabled"], 0);
    EXPECT_EQ(saved["schedule"], Json::array());
    EXPECT_FALSE(scheduler_label_shown());
}

TEST_F(SchedulerPageTest, theModeSwitchesStandOppositeAndSaveStoresTheChosenMode) {
    open();
    // Clearing either button must set the other, so one mode is chosen at each point. The sequence
    // goes inclusive, exclusive, inclusive, exclusive, and Save stores where it ends.
    gtk_check_button_set_active(page().inclusive_switch, FALSE);
    EXPECT_TRUE(gtk_check_button_get_active(page().exclusive_switch));
    EXPECT_TRUE(page().anything_was_edited);
    gtk_check_button_set_active(page().exclusive_switch, FALSE);
    EXPECT_TRUE(gtk_check_button_get_active(page().inclusive_switch));
    gtk_check_button_set_active(page().inclusive_switch, FALSE);
    click(button_labelled(page_widget(), "Save"));
    EXPECT_EQ(read_config()["schedule_mode"], "exclusive");
}

TEST_F(SchedulerPageTest, cancelDiscardsEveryChangeRemovedCardsIncluded) {
    open(kTwoSpans);
    // Two kinds of change are made, a removed card and another mode, and Cancel has to drop both.
    // The edits also create the Cancel button clicked next.
    remove_timespan(win(), page().timespans_list[0].id);
    gtk_check_button_set_active(page().inclusive_switch, TRUE);
    click(page().cancel_button);
    EXPECT_TRUE(popped());
    const Json saved = read_config();
    EXPECT_EQ(saved["schedule"], kTwoSpans["schedule"]);
    EXPECT_EQ(saved["schedule_mode"], "exclusive");
    // The configuration in memory is checked besides the file, since a change kept there could be
    // written out by a later save.
    EXPECT_EQ(win().appconf().get("schedule"), kTwoSpans["schedule"]);

    // Opened again, the page starts from the configuration.
    show_scheduler_dialog(win(), preferences);
    EXPECT_EQ(page().timespans_list.size(), 2u);
    EXPECT_FALSE(page().anything_was_edited);
}

TEST_F(SchedulerPageTest, savingTheScheduleOnShowsItsSidebarLabelOnceAtTheEnd) {
    open(kTwoSpans);
    // The first span's start minute goes from 30 to 0, 1 and 2, so each round is a real edit. The
    // label is already in the sidebar from the start, and each Save has to cope with that.
    for (int round = 0; round < 3; ++round) {
        gtk_spin_button_set_value(page().timespans_list[0].start_m, round);
        click(button_labelled(page_widget(), "Save"));
        EXPECT_TRUE(popped());
        show_scheduler_dialog(win(), preferences);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(page_widget()); }));
    }
    // A count of 1 rules out a label that a repeated save took away as well as one listed twice.
    int shown = 0;
    GtkWidget* last = gtk_widget_get_last_child(GTK_WIDGET(win().sidebar().sidebar_content_box));
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(win().sidebar().sidebar_content_box)); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (child == GTK_WIDGET(win().sidebar().sidebar_scheduler_label.get())) ++shown;
    }
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(last, GTK_WIDGET(win().sidebar().sidebar_scheduler_label.get()));
    // Index 2 of a span is its start minute, and 2 is the value set in the last round, so the
    // repeated saves reached the file.
    EXPECT_EQ(read_config()["schedule"][0][2], 2);
}

}  // namespace
}  // namespace plumo::test
