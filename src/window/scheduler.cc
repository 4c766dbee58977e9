/*
 * Builds the page on which the user edits the download schedule, and writes the result to the
 * settings. show_scheduler_dialog creates the widgets, stores the page in the window, connects the
 * signals and then fills in the saved time spans through add_timespan_clicked, the same function
 * the add button uses. Changes live only in the widgets until save_schedule reads them back;
 * discard_all just leaves the page. The flag all_initial_timespans_added separates the filling
 * from the user's own changes: on_edit ignores whatever happens before it is set.
 */
#include "window/scheduler.h"

#include "json_text.h"
#include "stringstorage.h"
#include "window/main_window.h"
#include "window/sidebar.h"

#include <algorithm>
#include <string>

namespace plumo {

// Texts go through Plumo's own lookup (the Windows entry installs a catalogue of its own).
using stringstorage::gettext;

namespace {

// Runs `run` on every emission of `signal`, whatever the signal's arguments, while the window
// lives and its page is open.
void on_page_signal(MainWindow& win, gpointer instance, const char* signal, void (*run)(MainWindow&)) {
    win.ref().connect(instance, signal, [run](MainWindow& w) {
        // on_edit and change_schedule_mode use the page without checking it, so a signal that
        // comes after the page is gone has to stop here.
        if (w.scheduler_page()) run(w);
    });
}

// The position is the number the schedule stores for a day: Monday is 0 and Sunday 6. Reordering
// the names would change the meaning of saved schedules. They stay untranslated here and are
// looked up when a drop-down is built.
const char* const kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};

// The empty box between label and switch takes all spare width, which pushes the switch to the far
// end. `out` receives a plain pointer; the switch belongs to the returned line.
GtkWidget* switch_line(const char* text, GtkSwitch** out, bool active) {
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* label = gtk_label_new(gettext(text));
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    GtkWidget* toggle = gtk_switch_new();
    gtk_switch_set_active(GTK_SWITCH(toggle), active);
    gtk_box_append(GTK_BOX(line), label);
    gtk_box_append(GTK_BOX(line), spacer);
    gtk_box_append(GTK_BOX(line), toggle);
    *out = GTK_SWITCH(toggle);
    return line;
}

// A radio line of the mode choice; `group` joins it to the first line's group.
GtkWidget* choice_line(const char* text, GtkCheckButton** out, bool active, GtkCheckButton* group) {
    GtkWidget* choice = gtk_check_button_new_with_label(gettext(text));
    // Joined before the state is set, so that activating this choice already acts on the whole
    // group.
    if (group) gtk_check_button_set_group(GTK_CHECK_BUTTON(choice), group);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(choice), active);
    *out = GTK_CHECK_BUTTON(choice);
    return choice;
}

// Accepts 0 to `upper`, both included, and pulls other values to the nearer end: with an upper
// limit of 23, a stored 30 becomes 23 and -5 becomes 0.
GtkSpinButton* spin_button(int upper, int value) {
    GtkWidget* spin = gtk_spin_button_new_with_range(0, upper, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), std::clamp(value, 0, upper));
    return GTK_SPIN_BUTTON(spin);
}

GtkWidget* time_line(const char* text, GtkSpinButton* hour, GtkSpinButton* minute) {
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_box_append(GTK_BOX(line), gtk_label_new(gettext(text)));
    gtk_box_append(GTK_BOX(line), GTK_WIDGET(hour));
    gtk_box_append(GTK_BOX(line), GTK_WIDGET(minute));
    return line;
}

void set_margins(GtkWidget* widget, int margin) {
    gtk_widget_set_margin_top(widget, margin);
    gtk_widget_set_margin_bottom(widget, margin);
    gtk_widget_set_margin_start(widget, margin);
    gtk_widget_set_margin_end(widget, margin);
}

GtkWidget* expanding_space() {
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(space, TRUE);
    return space;
}

// Rewrites all labels, because adding or removing one span changes the total in each. After the
// first of three is removed, the others go from "2 / 3" and "3 / 3" to "1 / 2" and "2 / 2".
void adjust_timespan_labels(SchedulerPage& page) {
    const std::size_t count = page.timespans_list.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = std::to_string(i + 1) + " / " + std::to_string(count);
        gtk_label_set_text(page.timespans_list[i].label, text.c_str());
    }
}

// With no time span the schedule cannot be on.
void if_there_are_any_timespans(SchedulerPage& page) {
    if (!page.timespans_list.empty()) return;
    gtk_widget_set_sensitive(GTK_WIDGET(page.enabled_switch), FALSE);
    // If the switch was on, this emits notify::active and so reaches on_edit once the signals are
    // connected. Adding a span later makes the switch usable again but leaves it off.
    gtk_switch_set_active(page.enabled_switch, FALSE);
}

// Acts once per page, on the first change after the saved spans are in. Later changes return
// early, so there is a single Cancel button however often this is called.
void on_edit(MainWindow& win) {
    SchedulerPage& page = *win.scheduler_page();
    if (!page.all_initial_timespans_added || page.anything_was_edited) return;
    page.anything_was_edited = true;
    // From now on only Save or Cancel leave the page.
    adw_navigation_page_set_can_pop(page.schedulerDialog.get(), FALSE);
    GtkWidget* cancel = gtk_button_new_with_label(gettext("Cancel"));
    gtk_widget_set_tooltip_text(cancel, gettext("Cancel"));
    gtk_widget_add_css_class(cancel, "destructive-action");
    on_page_signal(win, cancel, "clicked", discard_all);
    adw_header_bar_pack_start(page.schedulerDialog_headerbar, cancel);
    page.cancel_button = GTK_BUTTON(cancel);
}

// The two mode choices always stand opposite: the group makes choosing one leave the other,
// and one left without the other choosing it chooses the other.
void change_schedule_mode(MainWindow& win, bool inclusive_changed) {
    SchedulerPage& page = *win.scheduler_page();
    GtkCheckButton* changed = inclusive_changed ? page.inclusive_switch : page.exclusive_switch;
    GtkCheckButton* other = inclusive_changed ? page.exclusive_switch : page.inclusive_switch;
    const gboolean opposite = !gtk_check_button_get_active(changed);
    // The comparison ends the exchange between the two handlers. If inclusive goes off while
    // exclusive is off too, exclusive is set on; its own handler then finds inclusive already off
    // and sets nothing.
    if (gtk_check_button_get_active(other) != opposite) gtk_check_button_set_active(other, opposite);
    on_edit(win);
}

// Works after on_edit as well: a page that cannot be popped loses its back button, gesture and
// shortcuts, but a pop from code still goes through.
void pop_page(SchedulerPage& page) {
    if (page.preferencesWindow) adw_preferences_dialog_pop_subpage(page.preferencesWindow);
}

}  // namespace

// Serves both the add button and the loading of saved spans. `weekday` counts from Monday = 0.
// Values out of range are clamped, not refused, and an end before the start is accepted as it is.
void add_timespan_clicked(MainWindow& win, int weekday, int start_hour, int start_minute,
                          int end_hour, int end_minute) {
    if (!win.scheduler_page()) return;
    SchedulerPage& page = *win.scheduler_page();
    gtk_widget_set_sensitive(GTK_WIDGET(page.enabled_switch), TRUE);

    TimespanEntry entry;
    // Ids are not reused within a page. The remove button keeps the id because a position in the
    // list shifts when an earlier span is removed.
    entry.id = page.next_id++;

    GtkWidget* first_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    set_margins(first_column, 4);
    GtkWidget* label = gtk_label_new("");
    gtk_widget_add_css_class(label, "heading");
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    set_margins(label, 6);
    entry.label = GTK_LABEL(label);
    // Seven names and the null that ends the list. The drop-down makes its own copies, so the
    // array may go when the function returns.
    const char* days[8];
    for (int i = 0; i < 7; ++i) days[i] = gettext(kWeekdays[i]);
    days[7] = nullptr;
    entry.day = GTK_DROP_DOWN(gtk_drop_down_new_from_strings(days));
    gtk_drop_down_set_selected(entry.day, static_cast<guint>(std::clamp(weekday, 0, 6)));
    gtk_box_append(GTK_BOX(first_column), label);
    gtk_box_append(GTK_BOX(first_column), GTK_WIDGET(entry.day));

    GtkWidget* second_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    set_margins(second_column, 4);
    entry.start_h = spin_button(23, start_hour);
    entry.start_m = spin_button(59, start_minute);
    entry.end_h = spin_button(23, end_hour);
    entry.end_m = spin_button(59, end_minute);
    gtk_box_append(GTK_BOX(second_column), time_line("Start (h/m):", entry.start_h, entry.start_m));
    gtk_box_append(GTK_BOX(second_column), time_line("End (h/m):", entry.end_h, entry.end_m));

    GtkWidget* remove = gtk_button_new_from_icon_name("list-remove-symbolic");
    set_margins(remove, 4);
    gtk_widget_add_css_class(remove, "destructive-action");
    gtk_widget_set_valign(remove, GTK_ALIGN_CENTER);
    const int id = entry.id;
    win.ref().connect(remove, "clicked", [id](MainWindow& w) {
        if (w.scheduler_page()) remove_timespan(w, id);
    });

    GtkWidget* wrap = adw_wrap_box_new();
    adw_wrap_box_append(ADW_WRAP_BOX(wrap), first_column);
    adw_wrap_box_append(ADW_WRAP_BOX(wrap), expanding_space());
    adw_wrap_box_append(ADW_WRAP_BOX(wrap), second_column);
    adw_wrap_box_append(ADW_WRAP_BOX(wrap), expanding_space());
    adw_wrap_box_append(ADW_WRAP_BOX(wrap), remove);
    GtkWidget* card = adw_bin_new();
    gtk_widget_add_css_class(card, "card");
    adw_bin_set_child(ADW_BIN(card), wrap);
    entry.card = card;

    // Connected after the values are set, so filling in the fields emits nothing to on_edit.
    on_page_signal(win, entry.day, "notify::selected", on_edit);
    for (GtkSpinButton* spin : {entry.start_h, entry.start_m, entry.end_h, entry.end_m}) {
        on_page_signal(win, spin, "value-changed", on_edit);
    }

    gtk_box_append(page.timespans_box, card);
    page.timespans_list.push_back(entry);
    // Comes after the entry is in the list: the total must include it, and its own label is still
    // empty until now.
    adjust_timespan_labels(page);
    // A click on the add button counts as an edit here. While saved spans are loaded, on_edit
    // returns at once.
    on_edit(win);
}

void remove_timespan(MainWindow& win, int id) {
    if (!win.scheduler_page()) return;
    SchedulerPage& page = *win.scheduler_page();
    auto found = std::find_if(page.timespans_list.begin(), page.timespans_list.end(),
                              [id](const TimespanEntry& entry) { return entry.id == id; });
    if (found == page.timespans_list.end()) return;
    // The card is taken out first, since erasing the entry makes `found` invalid. The check for an
    // empty list and the renumbering both need the entry gone.
    gtk_box_remove(page.timespans_box, found->card);
    page.timespans_list.erase(found);
    if_there_are_any_timespans(page);
    adjust_timespan_labels(page);
    on_edit(win);
}

// Copies the state of the widgets into the settings and leaves the page. The sidebar's label
// follows the switch right here, so it matches what has just been stored.
void save_schedule(MainWindow& win) {
    if (!win.scheduler_page()) return;
    SchedulerPage& page = *win.scheduler_page();
    if (gtk_switch_get_active(page.enabled_switch)) {
        win.appconf().set("schedule_enabled", 1);
        show_sidebar_status_label(win, win.sidebar().sidebar_scheduler_label.get());
    } else {
        win.appconf().set("schedule_enabled", 0);
        hide_sidebar_status_label(win, win.sidebar().sidebar_scheduler_label.get());
    }
    // Reading one of the two choices is enough, as change_schedule_mode keeps them opposite.
    win.appconf().set("schedule_mode", gtk_check_button_get_active(page.inclusive_switch) ? "inclusive" : "exclusive");
    Json spans = Json::array();
    for (const TimespanEntry& entry : page.timespans_list) {
        // Five whole numbers per span: day, start hour, start minute, end hour, end minute. Monday
        // 8:30 to 17:00 becomes [0, 8, 30, 17, 0]. show_scheduler_dialog reads them in the same
        // order and skips spans of any other length.
        spans.push_back({static_cast<int>(gtk_drop_down_get_selected(entry.day)),
                         gtk_spin_button_get_value_as_int(entry.start_h),
                         gtk_spin_button_get_value_as_int(entry.start_m),
                         gtk_spin_button_get_value_as_int(entry.end_h),
                         gtk_spin_button_get_value_as_int(entry.end_m)});
    }
    win.appconf().set("schedule", spans);
    // Runs after the last set, so one call covers the switch, the mode and the spans.
    win.save_appconf();
    pop_page(page);
}

// Nothing has to be undone, because no edit touches the settings before save_schedule.
void discard_all(MainWindow& win) {
    if (!win.scheduler_page()) return;
    pop_page(*win.scheduler_page());
}

void show_scheduler_dialog(MainWindow& win, AdwPreferencesDialog* preferences) {
    auto page = std::make_unique<SchedulerPage>();
    page->preferencesWindow = preferences;

    GtkWidget* header = adw_header_bar_new();
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    gtk_widget_add_css_class(header, "flat");
    page->schedulerDialog_headerbar = ADW_HEADER_BAR(header);

    GtkWidget* main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    set_margins(main_box, 15);

    GtkWidget* switches = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    const Json mode = win.appconf().get("schedule_mode");
    // A stored value that does not equal 1 leaves the switch off. save_schedule writes the numbers
    // 1 and 0 to match.
    gtk_box_append(GTK_BOX(switches),
                   switch_line("Enabled", &page->enabled_switch, win.appconf().get("schedule_enabled") == Json(1)));
    gtk_box_append(GTK_BOX(switches), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    // Exactly one of the two is chosen: a stored mode that is neither means "exclusive".
    const bool inclusive = mode == Json("inclusive");
    // Has to come before the second choice, which joins the group of the button this call stores
    // in the page.
    gtk_box_append(GTK_BOX(switches), choice_line("Start downloading in these times", &page->inclusive_switch,
                                                  inclusive, nullptr));
    gtk_box_append(GTK_BOX(switches), choice_line("Stop downloading in these times", &page->exclusive_switch,
                                                  !inclusive, page->inclusive_switch));
    gtk_box_append(GTK_BOX(main_box), switches);
    gtk_box_append(GTK_BOX(main_box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

    GtkWidget* add = gtk_button_new_with_label(gettext("Add Timespan"));
    gtk_widget_set_halign(add, GTK_ALIGN_CENTER);
    // Save is the page's one suggested action.
    gtk_widget_add_css_class(add, "pill");
    gtk_box_append(GTK_BOX(main_box), add);

    GtkWidget* spans_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    page->timespans_box = GTK_BOX(spans_box);
    gtk_box_append(GTK_BOX(main_box), spans_box);

    GtkWidget* save = gtk_button_new_with_label(gettext("Save"));
    gtk_widget_set_tooltip_text(save, gettext("Save"));
    gtk_widget_add_css_class(save, "suggested-action");
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), save);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(content), header);
    gtk_box_append(GTK_BOX(content), main_box);
    GtkWidget* scrolled = gtk_scrolled_window_new();
    // The page asks for its whole height, so the dialog grows to it before it scrolls.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), content);

    page->schedulerDialog = GObjectPtr<AdwNavigationPage>::take_floating(
        adw_navigation_page_new(scrolled, gettext("Scheduler")));
    // From here on the window owns the page and `page` is empty, hence the reference below. This
    // must precede the loading of spans: add_timespan_clicked takes the page from the window and
    // does nothing without one.
    win.scheduler_page() = std::move(page);
    SchedulerPage& built = *win.scheduler_page();

    // Connected after the initial states, so those count as no edit.
    on_page_signal(win, built.enabled_switch, "notify::active", on_edit);
    on_page_signal(win, built.inclusive_switch, "notify::active", [](MainWindow& w) {
        change_schedule_mode(w, true);
    });
    on_page_signal(win, built.exclusive_switch, "notify::active", [](MainWindow& w) {
        change_schedule_mode(w, false);
    });
    // A new span starts as Monday, 0:00 to 0:00.
    on_page_signal(win, add, "clicked", [](MainWindow& w) { add_timespan_clicked(w, 0, 0, 0, 0, 0); });
    on_page_signal(win, save, "clicked", save_schedule);

    const Json stored = win.appconf().get("schedule");
    if (stored.is_array()) {
        for (const Json& span : stored) {
            // An entry that is not a list of five whole numbers is left out and the rest still
            // load: [0, 8] and [0, 8, "30", 17, 0] are both skipped. Since save_schedule writes
            // only the spans on the page, the next save drops skipped entries from the settings.
            if (!span.is_array() || span.size() != 5) continue;
            bool whole_numbers = true;
            for (const Json& value : span) whole_numbers = whole_numbers && value.is_number_integer();
            if (!whole_numbers) continue;
            add_timespan_clicked(win, span[0].get<int>(), span[1].get<int>(), span[2].get<int>(),
                                 span[3].get<int>(), span[4].get<int>());
        }
    }
    // Comes before the flag below: with the schedule stored as on but no span loaded, the switch
    // goes off here, and that must not count as the user's edit.
    if_there_are_any_timespans(built);
    built.all_initial_timespans_added = true;
    adw_preferences_dialog_push_subpage(preferences, built.schedulerDialog.get());
}

}  // namespace plumo
