// The sidebar, the content area and the window-wide list operations, in the real window
// with the real engine. Download tasks are stand-ins that keep their state in memory.
#include "alert_answers.h"
#include "main_context_owner.h"
#include "app_harness.h"
#include "download/task.h"
#include "engine_fixture.h"
#include "window/actionrow.h"
#include "sandbox.h"
#include "shown_rows.h"
#include "torrent_fixture.h"
#include "window/content.h"
#include "window/sidebar.h"
#include "window/window_operations.h"

#include "build-config.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;

// In the program the running main loop owns the default main context for its whole run, so
// work that worker threads post always waits for the main thread. Tests spin the loop one
// iteration at a time; holding the context for the whole program keeps that guarantee.
// --- stand-in download tasks ---

class StandInTask : public DownloadTask {
public:
    // Runs in three stages that depend on each other: the base gets the mode, create_row_state
    // makes the row's state, and then the body fills in the filters. The body comes last because
    // publish_filters writes through state_, which has to exist by then.
    StandInTask(MainWindow& win, std::string mode, Json engine_status, std::string video_status,
                bool has_download)
        : DownloadTask(std::move(mode)),
          win_(win),
          video_status_(std::move(video_status)),
          has_download_(has_download),
          state_(create_row_state(win, "row")) {
        // A null status leaves engine_ empty, which is the normal case for video tasks. They never
        // reach set_engine_status, so the publish_filters call after this line is what gives their
        // rows filters.
        if (!engine_status.is_null()) set_engine_status(std::move(engine_status));
        publish_filters();
    }

    // As the real task does after each engine answer, the row's filters follow the status.
    void set_engine_status(Json status) {
        // Each status makes a new record and leaves the old one unchanged, so a pointer taken
        // earlier from engine_download() still shows the earlier status. The filters are worked
        // out right after the swap, because they are read from the record.
        engine_ = std::make_shared<EngineDownload>(nullptr, std::move(status));
        publish_filters();
    }
    const std::shared_ptr<DownloadState>& state() const { return state_; }
    MainWindow& win() const { return win_; }

    bool has_download() const override { return has_download_; }
    // Gives null for a video task, and also for a regular task built without a download even if it
    // was given an engine status. Task 10 of the filter table relies on this: its record says
    // "active", yet it gets no filters.
    std::shared_ptr<EngineDownload> engine_download() const override {
        return mode == "regular" && has_download_ ? engine_ : nullptr;
    }
    std::string video_status() const override { return video_status_; }

    // Ignores both arguments and does the bookkeeping at once. The flag changes before
    // check_all_status runs, since that check works out the header button from the tasks' current
    // flags.
    void pause(bool, PauseCause) override {
        ++pauses;
        paused = true;
        check_all_status(win_);
    }
    void resume() override {
        ++resumes;
        paused = false;
        check_all_status(win_);
    }
    // As the real task: the row leaves the list and the task leaves `downloads`.
    void stop() override {
        ++stops;
        // The removal comes before the check, so that the header button is worked out from a list
        // that no longer holds this task. Stopping the last task therefore ends with an
        // insensitive "Pause All".
        win_.downloads().remove(this);
        check_all_status(win_);
    }
    // Nothing to do, because this class starts no thread of its own.
    void end_thread() override {}

    // The three counters record how often the window called each operation. Tests compare them
    // with exact numbers, so a call that is made twice fails just as a missing one does.
    int pauses = 0;
    int resumes = 0;
    int stops = 0;

private:
    MainWindow& win_;
    std::string video_status_;
    // Starts from an empty set, so a task without a download passes no particular filter and its
    // row shows under "show_all" alone. At most one of the two assignments takes effect, since
    // engine_download() gives null unless the mode is "regular". A finished video goes through the
    // first, an active engine download through the second.
    void publish_filters() {
        FilterSet passed = 0;
        if (mode == "video" && has_download_) passed = video_filters(video_status_);
        if (auto download = engine_download()) passed = engine_filters(download->status(), download->seeder());
        state_->set_filters(passed);
    }

    bool has_download_;
    // Shared with the window's download list through add_task. That is how filters set here reach
    // the row without another call to the list.
    std::shared_ptr<DownloadState> state_;
    std::shared_ptr<EngineDownload> engine_;
};

// Filled in by position in the tests' tables. Because has_download comes last and defaults to
// true, a row has to name it only when there is no download yet. A nullptr in the second place
// becomes a null Json value.
struct StandInShape {
    const char* mode;
    Json engine_status;          // null: no engine record
    const char* video_status;
    bool has_download = true;
};

// Builds a status answer in the engine's own form, where numbers and booleans are strings. A
// seeding torrent keeps the status "active" and differs by its seeder flag, by a completed length
// equal to the total, and by its torrent info. The filter test needs that difference to tell task
// 5 from task 0.
Json engine_record(const char* status, bool seeder = false) {
    Json record = {{"gid", "0123456789abcdef"}, {"status", status}};
    if (seeder) {
        record["seeder"] = "true";
        record["completedLength"] = record["totalLength"] = "1024";
        record["bittorrent"] = {{"info", {{"name", "seeded"}}}};
    }
    return record;
}

// Adds a task and its row as a new download would: row on top, empty-list page gone.
std::shared_ptr<StandInTask> add_task(MainWindow& win, const StandInShape& shape) {
    auto task = std::make_shared<StandInTask>(win, shape.mode, shape.engine_status, shape.video_status,
                                              shape.has_download);
    // The list gets the task together with the row state the task itself writes to, so later
    // status changes show up in this row. The caller's pointer lets a test read the counters after
    // the task has left the list.
    win.downloads().add(task, task->state());
    return task;
}

// --- widget helpers ---

GtkEditable* url_entry(MainWindow& win) {
    return GTK_EDITABLE(find_descendant(GTK_WIDGET(win.sidebar().sidebar_content_box),
                                        [](GtkWidget* w) { return GTK_IS_ENTRY(w); }));
}

// Emits the signal directly, so no pointer event, focus or mapped window is needed. It also passes
// over the sensitivity check that real input goes through, which is why tests check sensitivity
// separately.
void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

// Reads the first label found below the root. An empty result can mean either no label or a label
// without text.
std::string label_text_in(GtkWidget* root) {
    GtkWidget* label = find_descendant(root, [](GtkWidget* w) { return GTK_IS_LABEL(w); });
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

std::vector<GtkWidget*> children(GtkWidget* parent) {
    std::vector<GtkWidget*> list;
    for (GtkWidget* child = gtk_widget_get_first_child(parent); child;
         child = gtk_widget_get_next_sibling(child)) {
        list.push_back(child);
    }
    return list;
}

bool sidebar_shown(MainWindow& win) {
    return adw_overlay_split_view_get_show_sidebar(win.overlay_split_view());
}

bool sidebar_collapsed(MainWindow& win) {
    return adw_overlay_split_view_get_collapsed(win.overlay_split_view());
}

int overlay_width(AppHarness& harness) {
    return gtk_widget_get_width(GTK_WIDGET(harness.win().root_window_overlay()));
}

// Resizes the window so that its content (the root overlay, which the narrow-window rule
// measures) gets `width`, and lets the rule run. The window may be wider than its content
// by its decoration.
void resize_window(AppHarness& harness, int width) {
    // Before the first layout the overlay's width is 0, and the decoration worked out from it
    // would be the whole window width. An ASSERT in this helper returns from the helper alone; the
    // calling test carries on with the failure recorded.
    ASSERT_TRUE(spin_until([&] { return overlay_width(harness) > 0; }));
    int default_width = 0, default_height = 0;
    gtk_window_get_default_size(harness.window(), &default_width, &default_height);
    // The window size that GTK takes may include decoration, while the rule measures the content.
    // With a default width of 1052 and an overlay of 1000 the difference is 52, so asking for 599
    // sets the window to 651.
    int decoration = default_width - overlay_width(harness);
    gtk_window_set_default_size(harness.window(), width + decoration, 600);
    ASSERT_TRUE(spin_until([&] { return overlay_width(harness) == width; }))
        << "asked for " << width << ", got " << overlay_width(harness);
    // The rule runs at once and 50 ms after the change.
    spin_for(std::chrono::milliseconds(150));
}

// Through the action map, as the menu does; the map works whether or not the application
// is registered on the bus.
GAction* find_action(AppHarness& harness, const char* name) {
    return g_action_map_lookup_action(G_ACTION_MAP(harness.app().application()), name);
}

void activate_action(AppHarness& harness, const char* name) {
    GAction* action = find_action(harness, name);
    ASSERT_NE(action, nullptr) << name;
    // A disabled GSimpleAction ignores activation without reporting anything, so a test has to
    // enable such an action first or it will see no effect. The null parameter fits actions that
    // take none.
    g_action_activate(action, nullptr);
}

bool action_enabled(AppHarness& harness, const char* name) {
    GAction* action = find_action(harness, name);
    // A missing action also gives false. Where a test expects "disabled", it has to check
    // separately that the action exists, as the menu test does.
    return action && g_action_get_enabled(action);
}

std::string alert_heading(AdwDialog* dialog) {
    // A missing dialog, or one of another kind, gives an empty string. A comparison then fails
    // with a readable message instead of the cast complaining.
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? adw_alert_dialog_get_heading(ADW_ALERT_DIALOG(dialog))
                                                 : "";
}

std::string alert_body(AdwDialog* dialog) {
    return dialog && ADW_IS_ALERT_DIALOG(dialog) ? adw_alert_dialog_get_body(ADW_ALERT_DIALOG(dialog))
                                                 : "";
}

std::vector<GtkToggleButton*> filter_buttons(MainWindow& win) {
    return {win.sidebar().filter_button_show_all, win.sidebar().filter_button_show_downloading,
            win.sidebar().filter_button_show_completed, win.sidebar().filter_button_show_seeding,
            win.sidebar().filter_button_show_failed};
}

// Collects whatever is on in the fixed order of filter_buttons. Comparing the result with a vector
// of one button checks two things at once: that this button is on and that the other four are off.
std::vector<GtkToggleButton*> active_filter_buttons(MainWindow& win) {
    std::vector<GtkToggleButton*> active;
    for (GtkToggleButton* button : filter_buttons(win)) {
        if (gtk_toggle_button_get_active(button)) active.push_back(button);
    }
    return active;
}

// --- URL entry ---

TEST(UrlEntry, anyTextEnablesBothAddButtonsAndEachButtonTakesTheAddressOut) {
    AppHarness harness;
    MainWindow& win = harness.win();
    GtkEditable* entry = url_entry(win);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(entry)), "URL");
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().download_button)));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().video_button)));

    struct Case {
        const char* text;
        bool sensitive;
    };
    // The rule is plain non-emptiness without trimming, so three blanks enable the buttons. The
    // empty text stands between two non-empty ones, so the buttons are seen going on, off and on
    // again.
    constexpr Case cases[] = {{"h", true}, {"", false}, {"   ", true}, {"https://example.invalid/f", true}};
    for (const auto& [text, sensitive] : cases) {
        gtk_editable_set_text(entry, text);
        EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().download_button)), sensitive) << text;
        EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().video_button)), sensitive) << text;
    }

    // The text is set again on each pass, because the click before has emptied the entry.
    // Whichever button is clicked, both must turn insensitive, since they follow the same entry.
    // The loopback address keeps the attempt on this machine.
    for (GtkButton* button : {win.sidebar().download_button, win.sidebar().video_button}) {
        gtk_editable_set_text(entry, "http://127.0.0.1:1/file.bin");
        click(GTK_WIDGET(button));
        EXPECT_STREQ(gtk_editable_get_text(entry), "");
        EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().download_button)));
        EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(win.sidebar().video_button)));
    }
    EXPECT_EQ(gtk_label_get_text(win.sidebar().download_button_text), std::string("Download"));
    EXPECT_EQ(gtk_label_get_text(win.sidebar().video_button_text), std::string("Video / Audio"));
    EXPECT_STREQ(gtk_image_get_icon_name(win.sidebar().download_button_icon), "folder-download-symbolic");
    EXPECT_STREQ(gtk_image_get_icon_name(win.sidebar().video_button_icon), "camera-video-symbolic");
}

// --- application actions and menu ---

void collect_menu(GMenuModel* model, std::vector<std::pair<std::string, std::string>>& items) {
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        GCharPtr label, action;
        char* text = nullptr;
        // The "s" format hands over a newly allocated copy, which the smart pointer takes so that
        // it is freed on each way out of the loop body, including the early continue.
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text)) label.reset(text);
        text = nullptr;
        if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &text)) action.reset(text);
        // A section is a grouping and not an entry, so its items are added in its place and the
        // section itself is left out. The link comes with a reference of its own, which has to be
        // dropped after the recursion.
        if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            collect_menu(section, items);
            g_object_unref(section);
            continue;
        }
        items.emplace_back(label ? label.get() : "", action ? action.get() : "");
        // The parent entry has already been added, so a submenu's items follow directly after it.
        // "Completion Options" appears with an empty action, and its two items come next.
        if (GMenuModel* submenu = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
            collect_menu(submenu, items);
            g_object_unref(submenu);
        }
    }
}

TEST(Menu, listsTheActionsInOrderAndOnlyTheCompletionItemsStartDisabled) {
    AppHarness harness;
    GtkWidget* pane = adw_overlay_split_view_get_sidebar(harness.win().overlay_split_view());
    GtkWidget* menu_button = find_descendant(pane, [](GtkWidget* w) { return GTK_IS_MENU_BUTTON(w); });
    ASSERT_NE(menu_button, nullptr);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(menu_button), "Other");
    // Three sections: the downloads' items, the application's, Quit.
    GMenuModel* model = gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(menu_button));
    ASSERT_EQ(g_menu_model_get_n_items(model), 3);
    // These count the direct items of each section, so the submenu counts as one of the first
    // five. That makes 9 here, and the submenu's two items bring the flattened list below to 11.
    const int section_sizes[] = {5, 3, 1};
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION);
        ASSERT_NE(section, nullptr) << i;
        EXPECT_EQ(g_menu_model_get_n_items(section), section_sizes[i]) << i;
        g_object_unref(section);
    }
    std::vector<std::pair<std::string, std::string>> items;
    collect_menu(model, items);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Background Mode", "app.background_mode"},
        {"Cancel All", "app.cancel_all_downloads"},
        {"Clear Finished", "app.clear_finished"},
        {"Open Download Folder", "app.downloads_folder"},
        {"Completion Options", ""},
        {"Exit on Completion", "app.exit_on_completion"},
        {"Shutdown on Completion", "app.shutdown_on_completion"},
        {"Preferences", "app.preferences"},
        {"Keyboard Shortcuts", "app.shortcuts"},
        {"About Plumo", "app.about"},
        {"Quit", "app.quit_plumo"},
    };
    EXPECT_EQ(items, expected);

    struct Case {
        const char* action;
        bool enabled;
    };
    // The names have no "app." prefix, because the lookup goes straight to the application's
    // action map. "show-window" is in the table although the menu does not list it.
    constexpr Case cases[] = {{"background_mode", true},        {"cancel_all_downloads", true},
                              {"downloads_folder", true},       {"quit_plumo", true},
                              {"about", true},                  {"shutdown_on_completion", false},
                              {"exit_on_completion", false},    {"show-window", true},
                              {"clear_finished", true}};
    for (const auto& [action, enabled] : cases) {
        // Checked on its own because action_enabled also gives false for an action that does not
        // exist. Without this line a missing completion action would pass as a disabled one.
        EXPECT_NE(find_action(harness, action), nullptr) << action;
        EXPECT_EQ(action_enabled(harness, action), enabled) << action;
    }

    GtkWidget* preferences = find_descendant(pane, [](GtkWidget* w) {
        // g_strcmp0 accepts null, which matters here because buttons without a tooltip are
        // compared too.
        return GTK_IS_BUTTON(w) && g_strcmp0(gtk_widget_get_tooltip_text(w), "Preferences") == 0;
    });
    ASSERT_NE(preferences, nullptr);
    EXPECT_STREQ(gtk_button_get_icon_name(GTK_BUTTON(preferences)), "applications-system-symbolic");
}

TEST(CompletionModes, oneLabelAtTheBottomNamesTheActiveMode) {
    AppHarness harness;
    MainWindow& win = harness.win();
    // The engine watcher enables both while something downloads.
    g_simple_action_set_enabled(win.completion().shutdown_action.get(), TRUE);
    g_simple_action_set_enabled(win.completion().exit_action.get(), TRUE);
    // The label exists from the start and is put into the sidebar or taken out of it, so having no
    // parent is what "not shown" means. The one pointer serves for all the steps.
    GtkWidget* label = GTK_WIDGET(win.completion().sidebar_exit_on_completion_label.get());
    EXPECT_EQ(gtk_widget_get_parent(label), nullptr);

    struct Step {
        const char* action;
        bool shutdown_mode;
        bool exit_mode;
        const char* label;   // null: not shown
    };
    // The steps build on each other in one window. Activating the active mode again turns it off,
    // as in step 3, while activating the other mode switches over directly, as in steps 2 and 5.
    // No step has both modes on. Inserting or moving a step changes what the later ones should
    // expect.
    constexpr Step steps[] = {
        {"shutdown_on_completion", true, false, "Shutdown on Completion"},
        {"exit_on_completion", false, true, "Exit on Completion"},
        {"exit_on_completion", false, false, nullptr},
        {"exit_on_completion", false, true, "Exit on Completion"},
        {"shutdown_on_completion", true, false, "Shutdown on Completion"},
        {"shutdown_on_completion", false, false, nullptr},
    };
    int number = 0;
    for (const auto& [action, shutdown_mode, exit_mode, text] : steps) {
        ++number;
        activate_action(harness, action);
        EXPECT_EQ(win.completion().shutdown_mode, shutdown_mode) << "step " << number;
        EXPECT_EQ(win.completion().exit_mode, exit_mode) << "step " << number;
        if (!text) {
            EXPECT_EQ(gtk_widget_get_parent(label), nullptr) << "step " << number;
            continue;
        }
        // Being the last child of the content box is what puts the label at the bottom of the
        // sidebar.
        EXPECT_EQ(gtk_widget_get_last_child(GTK_WIDGET(win.sidebar().sidebar_content_box)), label)
            << "step " << number;
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), text) << "step " << number;
        EXPECT_TRUE(gtk_widget_has_css_class(label, "dim-label"));
    }
}

TEST(StatusLabels, schedulerLabelIsShownAtStartExactlyWhenTheScheduleIsEnabled) {
    struct Case {
        Json schedule_enabled;
        bool shown;
    };
    const Case cases[] = {{1, true}, {0, false}};
    for (const auto& [schedule_enabled, shown] : cases) {
        // Has to come before the harness is built, because the label's place is decided while the
        // application starts. Each case therefore gets an application of its own.
        write_config({{"schedule_enabled", schedule_enabled}});
        AppHarness harness;
        MainWindow& win = harness.win();
        GtkWidget* label = GTK_WIDGET(win.sidebar().sidebar_scheduler_label.get());
        EXPECT_EQ(gtk_widget_get_parent(label) == GTK_WIDGET(win.sidebar().sidebar_content_box), shown)
            << schedule_enabled;
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Scheduler enabled");
        // Showing it again keeps one copy, at the bottom.
        show_sidebar_status_label(win, win.sidebar().sidebar_speed_limited_label.get());
        // The speed label was added just before, so a scheduler label that was already shown now
        // stands above it. Showing it again has to move it down, not leave it there or add a
        // second one.
        show_sidebar_status_label(win, GTK_LABEL(label));
        EXPECT_EQ(gtk_widget_get_last_child(GTK_WIDGET(win.sidebar().sidebar_content_box)), label);
        // Hidden twice on purpose: the second call meets a label that is already out of the box
        // and must leave it so.
        hide_sidebar_status_label(win, GTK_LABEL(label));
        hide_sidebar_status_label(win, GTK_LABEL(label));
        EXPECT_EQ(gtk_widget_get_parent(label), nullptr);
        EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(win.sidebar().sidebar_remote_mode_label.get())), nullptr);
    }
}

// xdg-open as the desktop has it, recording its arguments and failing for a folder that is
// not there, as the real one does.
class RecordingXdgOpen {
public:
    RecordingXdgOpen() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const fs::path script = bin_.path() / "xdg-open";
        // The script writes beside itself, since $0 is the path it was started by. Each argument
        // gets its own line, so an argument split in two would show up as two lines. The closing
        // "end" separates runs, and the exit code reports a first argument that is not a folder.
        write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.calls\"; done\n"
                           "echo end >> \"$0.calls\"\n[ -d \"$1\" ] || exit 2\n");
        // Without the execute permission the search through PATH would pass over the script and
        // reach the desktop's own xdg-open.
        fs::permissions(script, fs::perms::owner_all);
        // Put in front, so this script is found before any installed one. The tests declare the
        // recorder before the harness, and since locals are destroyed in reverse order, the
        // changed PATH lasts until the application is gone.
        setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~RecordingXdgOpen() { setenv("PATH", old_path_.c_str(), 1); }
    // Each run's arguments, one a line, closed by "end".
    std::string calls() const {
        std::error_code ignored;
        // Gives an empty string until the script has run for the first time. A run still in
        // progress can show arguments without the closing "end", so the tests wait for the whole
        // expected text.
        return fs::exists(bin_.path() / "xdg-open.calls") ? read_file(bin_.path() / "xdg-open.calls") : "";
    }

private:
    TempDir bin_;
    std::string old_path_;
};

TEST(DownloadsFolder, xdgOpenGetsTheFolderAsItsOneArgument) {
    RecordingXdgOpen opener;
    TempDir folder;
    // The blank, the semicolon and the dollar sign would each be changed or split by a shell. The
    // recorded line equals the path only if the path was handed over directly as a single
    // argument.
    const fs::path odd = folder.path() / "with blank; and $dollar";
    fs::create_directories(odd);
    write_config({{"download_directory", odd.string()}});
    AppHarness harness;
    activate_action(harness, "downloads_folder");
    ASSERT_TRUE(spin_until([&] { return opener.calls() == odd.string() + "\nend\n"; })) << opener.calls();
    // The script exits with success here, as the folder exists. The wait gives an alert time to
    // appear, so that its absence afterwards means something.
    spin_for(std::chrono::milliseconds(300));
    EXPECT_EQ(harness.visible_dialog(), nullptr);
}

TEST(RemoteMode, showsItsLabelAndOpensTheLocalDownloadFolder) {
    RecordingXdgOpen opener;
    int port = free_local_port();
    SecondEngine remote(port);
    TempDir local;
    // Lies inside a fresh temporary folder and is never created, so it is certain to be missing.
    fs::path missing = local.path() / "not-here";
    // The port and the secret come from the engine started just above, which has to be up before
    // the harness connects during its start.
    write_config({{"remote", "1"},
                  {"remote_protocol", "http://"},
                  {"remote_ip", "127.0.0.1"},
                  {"remote_port", std::to_string(port)},
                  {"remote_secret", remote.secret()}});
    AppHarness harness;
    // Stops the test if the connection failed, because the label checks below would otherwise say
    // nothing about remote mode.
    ASSERT_TRUE(harness.win().engine().remote_successful);
    MainWindow& win = harness.win();
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(win.sidebar().sidebar_remote_mode_label.get())),
              GTK_WIDGET(win.sidebar().sidebar_content_box));
    EXPECT_STREQ(gtk_label_get_text(win.sidebar().sidebar_remote_mode_label.get()), "Remote Mode");

    // A folder that is not there shows which folder was asked for.
    win.appconf().set("download_directory", missing.string());
    // The folder was set after the application had started, so this also shows that the action
    // reads the setting when it is activated.
    activate_action(harness, "downloads_folder");
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    EXPECT_EQ(alert_heading(harness.visible_dialog()), "Couldn't open the download folder");
    EXPECT_NE(alert_body(harness.visible_dialog()).find("not-here"), std::string::npos)
        << alert_body(harness.visible_dialog());
    // The local path was passed on even in remote mode, and exactly once: a second attempt after
    // the failure would add two more lines.
    EXPECT_EQ(opener.calls(), missing.string() + "\nend\n");
}

// --- torrent button ---

TEST(TorrentButton, formFollowsTheTorrentSetting) {
    struct Case {
        const char* torrent_enabled;
        const char* text;
        const char* icon;   // null: none
        bool suggested;
    };
    constexpr Case cases[] = {{"1", "Torrent", "document-open-symbolic", true},
                              {"0", "Torrenting Disabled", nullptr, false}};
    for (const auto& [torrent_enabled, text, icon, suggested] : cases) {
        write_config({{"torrent_enabled", torrent_enabled}});
        AppHarness harness;
        MainWindow& win = harness.win();
        GtkWidget* button = GTK_WIDGET(win.sidebar().add_torrent_button);
        EXPECT_EQ(gtk_button_get_child(win.sidebar().add_torrent_button), GTK_WIDGET(win.sidebar().torrent_button_box));
        EXPECT_EQ(label_text_in(GTK_WIDGET(win.sidebar().torrent_button_box)), text);
        GtkWidget* image = find_descendant(GTK_WIDGET(win.sidebar().torrent_button_box),
                                           [](GtkWidget* w) { return GTK_IS_IMAGE(w); });
        if (icon) {
            ASSERT_NE(image, nullptr);
            EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(image)), icon);
        } else {
            EXPECT_EQ(image, nullptr);
        }
        EXPECT_EQ(gtk_widget_has_css_class(button, "suggested-action"), suggested);
        // One flag serves for both the highlight and the sensitivity, since the two change
        // together: the enabled form is highlighted and clickable, the disabled form is neither.
        EXPECT_EQ(gtk_widget_get_sensitive(button), suggested);

        // Switching the setting and rebuilding gives the other form.
        win.appconf().set("torrent_enabled", std::string(torrent_enabled) == "1" ? "0" : "1");
        set_torrent_button_form(win);
        EXPECT_NE(label_text_in(GTK_WIDGET(win.sidebar().torrent_button_box)), text);
        EXPECT_EQ(gtk_widget_has_css_class(button, "suggested-action"), !suggested);
        EXPECT_EQ(gtk_widget_get_sensitive(button), !suggested);
    }
}

TEST(TorrentButton, chosenFileGoesToTheEngineWithoutOptionsEvenWithACustomFolder) {
    TempDir dir;
    TempDir custom;
    // The custom folder is switched on so that the test can tell the two apart. If the setting
    // were passed along with the file, the download's folder would be this one and not the
    // engine's own.
    write_config({{"torrent_download_directory_custom_enabled", "1"},
                  {"torrent_download_directory", custom.path().string()}});
    AppHarness harness;
    MainWindow& win = harness.win();
    std::string engine_dir = win.engine().api->global_options().value("dir", "");

    // Not a torrent by its name: ignored.
    write_file(dir / "notes.txt", "text");
    // Goes first, so that wrongly passing it on would show below as a second download or as an
    // alert.
    add_torrent_file(win, (dir / "notes.txt").string());
    add_torrent_file(win, make_torrent(dir.path(), "chosen").torrent.string());
    std::vector<std::shared_ptr<EngineDownload>> downloads;
    ASSERT_TRUE(spin_until([&] {
        downloads = win.engine().api->get_downloads();
        return !downloads.empty();
    }));
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0]->is_torrent());
    EXPECT_EQ(downloads[0]->dir(), engine_dir);
    // Guards the comparison above it: if the engine's own folder happened to be the custom one,
    // that check would pass without proving anything.
    EXPECT_NE(downloads[0]->dir(), custom.path().string());
    EXPECT_EQ(harness.visible_dialog(), nullptr);
}

TEST(TorrentButton, aFileTheEngineCannotTakeIsReportedInAnAlert) {
    TempDir dir;
    AppHarness harness;
    // The file is never created, but its name ends like a torrent's, so it is not ignored the way
    // the text file in the test above is. It gets as far as being added, and the failure has to
    // reach the user.
    add_torrent_file(harness.win(), (dir / "vanished.torrent").string());
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    EXPECT_EQ(alert_heading(harness.visible_dialog()), "Couldn't add the torrent file");
    EXPECT_NE(alert_body(harness.visible_dialog()).find("vanished.torrent"), std::string::npos)
        << alert_body(harness.visible_dialog());
}

// --- content area ---

TEST(ContentArea, emptyListShowsTheStatusPageAndAnInsensitivePauseAll) {
    AppHarness harness;
    MainWindow& win = harness.win();
    AdwStatusPage* page = win.content().status_page_widget.get();
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(page)), GTK_WIDGET(win.content().content_root_overlay));
    EXPECT_STREQ(adw_status_page_get_icon_name(page), "org.plumo.Plumo-symbolic");
    EXPECT_STREQ(adw_status_page_get_title(page), "No Downloads");
    // The icon really is there, from the source tree or the installed data.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    // The status page reports the name it was given whether or not such an icon exists. Asking the
    // theme shows that there is a picture behind the name.
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "org.plumo.Plumo-symbolic"));
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, PLUMO_APP_ID));

    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(win.content().header_pause_button)));
    EXPECT_STREQ(adw_button_content_get_label(win.content().header_pause_content), "Pause All");
    EXPECT_STREQ(adw_button_content_get_icon_name(win.content().header_pause_content),
                 "media-playback-pause-symbolic");
    EXPECT_EQ(gtk_overlay_get_child(win.content().content_root_overlay), GTK_WIDGET(win.content().download_list_box));
    EXPECT_EQ(adw_overlay_split_view_get_content(win.overlay_split_view()), GTK_WIDGET(win.content().content_box));
    // The speed worker has written its first line.
    EXPECT_TRUE(spin_until(
        [&] { return std::string(gtk_label_get_text(win.content().total_download_speed_label)) == "0 B/s"; }));
}

TEST(ContentArea, narrowWindowHidesTheSidebarAndOffersTheButtonsThatShowIt) {
    AppHarness harness;
    MainWindow& win = harness.win();
    // Resizing relies on the window having been laid out, so the test first waits until it is on
    // screen.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness.window())); }));
    struct Case {
        int width;
        bool narrow;
    };
    // Puts the limit between 599 and 600: a content width of 600 already counts as wide. The order
    // crosses the limit three times, so the rule is seen working in both directions and not just
    // once at the start.
    constexpr Case cases[] = {{599, true}, {600, false}, {500, true}, {1000, false}};
    for (const auto& [width, narrow] : cases) {
        resize_window(harness, width);
        EXPECT_EQ(gtk_revealer_get_reveal_child(win.content().header_show_sidebar_button_revealer), narrow)
            << width;
        EXPECT_EQ(gtk_revealer_get_reveal_child(win.content().status_page_begin_button_revealer), narrow)
            << width;
        EXPECT_EQ(sidebar_shown(win), !narrow) << width;
        if (!narrow) {
            EXPECT_FALSE(sidebar_collapsed(win)) << width;
        }
    }
}

TEST(ContentArea, showButtonsSlideTheSidebarOverANarrowWindowAndWideningDocksIt) {
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness.window())); }));
    GtkWidget* header_button = gtk_revealer_get_child(win.content().header_show_sidebar_button_revealer);
    GtkWidget* show_menu = gtk_revealer_get_child(win.content().status_page_begin_button_revealer);
    EXPECT_EQ(label_text_in(show_menu), "Show Menu");
    EXPECT_TRUE(gtk_widget_has_css_class(show_menu, "pill"));

    // Both buttons have to toggle the same sidebar. The second pass starts from the docked state
    // the first one left, so narrowing the window has to hide the sidebar again before the button
    // is tried.
    for (GtkWidget* button : {header_button, show_menu}) {
        resize_window(harness, 599);
        ASSERT_FALSE(sidebar_shown(win));
        click(button);
        EXPECT_TRUE(sidebar_collapsed(win));
        EXPECT_TRUE(sidebar_shown(win));
        click(button);
        EXPECT_FALSE(sidebar_shown(win));
        // The third click opens the overlay once more, so that the widening below starts from a
        // sidebar lying over the content and not from a hidden one.
        click(button);
        ASSERT_TRUE(sidebar_shown(win));
        // Widening docks the overlaid sidebar.
        resize_window(harness, 600);
        EXPECT_FALSE(sidebar_collapsed(win));
        EXPECT_TRUE(sidebar_shown(win));
        EXPECT_FALSE(gtk_revealer_get_reveal_child(win.content().header_show_sidebar_button_revealer));
    }
}

// The split view leaves its sidebar unmapped when it is docked while hidden and only then
// shown; the user would see a wide window without its sidebar.
TEST(ContentArea, aSidebarHiddenFromItsOverlayIsOnScreenAgainWhenTheWindowWidens) {
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness.window())); }));
    GtkWidget* sidebar = adw_overlay_split_view_get_sidebar(win.overlay_split_view());
    resize_window(harness, 500);
    // The first call opens the overlay and the second closes it. The sidebar ends up hidden as it
    // would be by narrowing alone, but by way of the overlay, which is the path this test is
    // about.
    toggle_sidebar_overlay(win);
    toggle_sidebar_overlay(win);
    ASSERT_FALSE(sidebar_shown(win));
    resize_window(harness, 1000);
    EXPECT_TRUE(sidebar_shown(win));
    // The property checked above can be true while the widget is not on screen, so the mapped
    // state is checked as well. It may follow a little later, hence the wait of up to three
    // seconds.
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(sidebar); }, std::chrono::seconds(3)))
        << "the docked sidebar is not on screen";
}

TEST(ContentArea, aboutHidesAnOverlaidSidebarAndNamesTheBuild) {
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness.window())); }));
    resize_window(harness, 500);
    toggle_sidebar_overlay(win);
    ASSERT_TRUE(sidebar_shown(win));
    activate_action(harness, "about");
    // Checked before the loop is spun again, so the sidebar has to be hidden within the activation
    // itself. The dialog may take longer and is waited for.
    EXPECT_FALSE(sidebar_shown(win));
    ASSERT_TRUE(spin_until([&] { return harness.visible_dialog() != nullptr; }));
    AdwDialog* dialog = harness.visible_dialog();
    ASSERT_TRUE(ADW_IS_ABOUT_DIALOG(dialog));
    AdwAboutDialog* about = ADW_ABOUT_DIALOG(dialog);
    EXPECT_STREQ(adw_about_dialog_get_application_name(about), "Plumo");
    EXPECT_STREQ(adw_about_dialog_get_version(about), PLUMO_VERSION);
    EXPECT_STREQ(adw_about_dialog_get_release_notes_version(about), PLUMO_VERSION);
    EXPECT_STREQ(adw_about_dialog_get_application_icon(about), PLUMO_APP_ID);
    EXPECT_STREQ(adw_about_dialog_get_website(about), PLUMO_WEBSITE);
    EXPECT_STREQ(adw_about_dialog_get_issue_url(about), PLUMO_ISSUE_URL);
    std::string notes = adw_about_dialog_get_release_notes(about);
    EXPECT_NE(notes.find("<li>Retrying failed downloads is now more reliable.</li>"), std::string::npos);
    std::string copyright = adw_about_dialog_get_copyright(about);
    EXPECT_NE(copyright.find("\n\nThis application relies on the following pieces of software:\n\n- aria2\n"),
              std::string::npos)
        << copyright;
    // The section of other applications, each a row of its own.
    for (const char* other : {"Files", "Video Player", "File Roller"}) {
        // Searches the whole dialog for a row with exactly this title. Rows without a title are
        // harmless, because g_strcmp0 accepts null.
        EXPECT_NE(find_descendant(GTK_WIDGET(about),
                                  [&](GtkWidget* w) {
                                      return ADW_IS_PREFERENCES_ROW(w) &&
                                             g_strcmp0(adw_preferences_row_get_title(ADW_PREFERENCES_ROW(w)), other) == 0;
                                  }),
                  nullptr)
            << other;
    }
}

// --- list operations ---

// The tasks of the filter table, by index.
std::vector<StandInShape> filter_table_tasks() {
    // The expected sets in the filter tests refer to these rows by position, so a new row belongs
    // at the end; one put in the middle would shift the numbers after it. Tasks 2, 10 and 11 match
    // no single filter and show up under "show_all" alone.
    return {
        {"regular", engine_record("active"), ""},           // 0
        {"regular", engine_record("waiting"), ""},          // 1
        {"regular", engine_record("paused"), ""},           // 2
        {"regular", engine_record("complete"), ""},         // 3
        {"regular", engine_record("error"), ""},            // 4
        {"regular", engine_record("active", true), ""},     // 5 seeding torrent
        {"video", nullptr, "idle"},                         // 6
        {"video", nullptr, "downloading"},                  // 7
        {"video", nullptr, "finished"},                     // 8
        {"video", nullptr, "error"},                        // 9
        {"regular", engine_record("active"), "", false},    // 10 no download yet
        {"video", nullptr, "downloading", false},           // 11 no download yet
    };
}

std::set<int> visible_tasks(const std::vector<std::shared_ptr<StandInTask>>& tasks) {
    std::set<int> visible;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // Asks the window's list model, comparing tasks by address, so the result is what the
        // filter lets through and not what is drawn. Row order is lost in the set; these tests do
        // not check it.
        if (is_shown(tasks[i]->win(), *tasks[i])) visible.insert(static_cast<int>(i));
    }
    return visible;
}

TEST(ListFilter, eachFilterButtonShowsItsRowsAndIsTheOnlyActiveButton) {
    AppHarness harness;
    MainWindow& win = harness.win();
    std::vector<std::shared_ptr<StandInTask>> tasks;
    for (const StandInShape& shape : filter_table_tasks()) tasks.push_back(add_task(win, shape));
    EXPECT_EQ(active_filter_buttons(win), std::vector<GtkToggleButton*>{win.sidebar().filter_button_show_all});

    struct Case {
        GtkToggleButton* button;
        const char* filter;
        std::set<int> visible;
    };
    // The cases run in order in one window, each starting from the filter the last one left.
    // "show_downloading" takes in waiting and idle tasks besides running ones, but leaves out task
    // 5, which is active and seeding.
    const Case cases[] = {
        {win.sidebar().filter_button_show_downloading, "show_downloading", {0, 1, 6, 7}},
        {win.sidebar().filter_button_show_completed, "show_completed", {3, 8}},
        {win.sidebar().filter_button_show_seeding, "show_seeding", {5}},
        {win.sidebar().filter_button_show_failed, "show_failed", {4, 9}},
        {win.sidebar().filter_button_show_all, "show_all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        // Clicking the active button keeps it on.
        {win.sidebar().filter_button_show_all, "show_all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {win.sidebar().filter_button_show_seeding, "show_seeding", {5}},
        {win.sidebar().filter_button_show_seeding, "show_seeding", {5}},
    };
    for (const auto& [button, filter, visible] : cases) {
        // A click on a toggle button that is already on would normally switch it off. The repeated
        // cases check that the filter button is kept on, so that one filter is always marked.
        click(GTK_WIDGET(button));
        EXPECT_EQ(win.downloads().filter(), filter_named(filter));
        EXPECT_EQ(visible_tasks(tasks), visible) << filter;
        EXPECT_EQ(active_filter_buttons(win), std::vector<GtkToggleButton*>{button}) << filter;
    }
}

TEST(ListFilter, unknownFilterNamesCountAsFailed) {
    AppHarness harness;
    MainWindow& win = harness.win();
    std::vector<std::shared_ptr<StandInTask>> tasks;
    for (const StandInShape& shape : filter_table_tasks()) tasks.push_back(add_task(win, shape));
    // Here a button is passed with a name that is not in use, and the filter falls back to failed,
    // giving tasks 4 and 9. A null button with "no" is treated differently: it keeps the current
    // filter, as the next test shows.
    filter_download_list(win, win.sidebar().filter_button_show_failed, "show_something_else");
    EXPECT_EQ(win.downloads().filter(), DownloadFilter::failed);
    EXPECT_EQ(visible_tasks(tasks), (std::set<int>{4, 9}));
    EXPECT_EQ(active_filter_buttons(win), std::vector<GtkToggleButton*>{win.sidebar().filter_button_show_failed});
}

TEST(ListFilter, reapplyingFollowsChangedTasksAndSettingAButtonDoesNotRunItsHandler) {
    AppHarness harness;
    MainWindow& win = harness.win();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness.window())); }));
    std::vector<std::shared_ptr<StandInTask>> tasks;
    for (const StandInShape& shape : filter_table_tasks()) tasks.push_back(add_task(win, shape));
    click(GTK_WIDGET(win.sidebar().filter_button_show_completed));

    // A task completes and re-applies the current filter.
    tasks[0]->set_engine_status(engine_record("complete"));
    filter_download_list(win, nullptr, "no");
    EXPECT_EQ(win.downloads().filter(), DownloadFilter::completed);
    EXPECT_EQ(visible_tasks(tasks), (std::set<int>{0, 3, 8}));
    EXPECT_EQ(active_filter_buttons(win), std::vector<GtkToggleButton*>{win.sidebar().filter_button_show_completed});

    // On a narrow window a filter button's handler hides the overlaid sidebar; a re-apply
    // that turns the button back on from code must not.
    resize_window(harness, 599);
    toggle_sidebar_overlay(win);
    ASSERT_TRUE(sidebar_shown(win));
    gulong handler = win.sidebar().filter_button_handlers.at(win.sidebar().filter_button_show_completed);
    // Blocked just for switching the button off, so that this step cannot hide the sidebar itself.
    // It is unblocked before the re-apply; if it stayed blocked, the sidebar check below would
    // pass even when the re-apply set off the handler.
    g_signal_handler_block(win.sidebar().filter_button_show_completed, handler);
    gtk_toggle_button_set_active(win.sidebar().filter_button_show_completed, FALSE);
    g_signal_handler_unblock(win.sidebar().filter_button_show_completed, handler);
    filter_download_list(win, nullptr, "no");
    EXPECT_TRUE(gtk_toggle_button_get_active(win.sidebar().filter_button_show_completed));
    EXPECT_TRUE(sidebar_shown(win)) << "the button's handler ran again";

    // A click on a narrow window does hide it; on a wide one the sidebar stays.
    click(GTK_WIDGET(win.sidebar().filter_button_show_failed));
    EXPECT_FALSE(sidebar_shown(win));
    EXPECT_EQ(active_filter_buttons(win), std::vector<GtkToggleButton*>{win.sidebar().filter_button_show_failed});
    resize_window(harness, 800);
    click(GTK_WIDGET(win.sidebar().filter_button_show_all));
    EXPECT_TRUE(sidebar_shown(win));
    EXPECT_EQ(visible_tasks(tasks).size(), tasks.size());
}

TEST(HeaderPause, buttonFollowsTheTasksAndPausesOrResumesThemAll) {
    AppHarness harness;
    MainWindow& win = harness.win();
    struct TaskState {
        bool paused;
        bool complete;
        bool cancelled;
    };
    struct Case {
        std::vector<TaskState> tasks;
        bool all_paused;
        bool sensitive = true;   // false: nothing to pause or resume, "Pause All" insensitive
    };
    // Complete and cancelled tasks do not count. One paused and one complete task make "Resume
    // All", while a single cancelled task leaves nothing to act on. One running task among paused
    // ones is enough for "Pause All", as the fourth case shows.
    const Case cases[] = {
        {{{true, false, false}, {false, true, false}}, true},
        {{{false, false, true}}, false, false},
        {{{false, true, false}, {false, true, false}}, false, false},
        {{{true, false, false}, {false, false, false}}, false},
        {{{false, false, false}}, false},
    };
    for (const auto& [states, all_paused, sensitive] : cases) {
        std::vector<std::shared_ptr<StandInTask>> tasks;
        for (const auto& [paused, complete, cancelled] : states) {
            auto task = add_task(win, {"regular", engine_record("active"), ""});
            task->paused = paused;
            task->is_complete = complete;
            task->cancelled = cancelled;
            tasks.push_back(task);
        }
        // The flags were set directly on the tasks, which tells the window nothing, so the check
        // has to be run by hand before the button is looked at.
        check_all_status(win);
        EXPECT_EQ(win.all_paused(), all_paused);
        EXPECT_EQ(gtk_widget_get_sensitive(GTK_WIDGET(win.content().header_pause_button)), sensitive);
        EXPECT_STREQ(adw_button_content_get_label(win.content().header_pause_content),
                     all_paused ? "Resume All" : "Pause All");
        EXPECT_STREQ(adw_button_content_get_icon_name(win.content().header_pause_content),
                     all_paused ? "media-playback-start-symbolic" : "media-playback-pause-symbolic");

        if (sensitive) {
            click(GTK_WIDGET(win.content().header_pause_button));
            // The call goes to each task in the list, whatever its own state. In the first case
            // the complete task is resumed as well, and in the fourth the task that is already
            // paused is paused again.
            for (const auto& task : tasks) {
                EXPECT_EQ(task->resumes, all_paused ? 1 : 0);
                EXPECT_EQ(task->pauses, all_paused ? 0 : 1);
            }
        }
        // Empties the list, because the cases share one window and leftover tasks would count in
        // the next one.
        stop_all(win);
    }

    // A task thread's status check lands on the main loop.
    auto task = add_task(win, {"regular", engine_record("active"), ""});
    task->paused = true;
    // The join blocks the main thread, so the check must hand its work to the main loop and return
    // without waiting for it; otherwise both threads would hang. The label changes once the loop
    // is spun below.
    std::thread([&win] { check_all_status(win); }).join();
    EXPECT_TRUE(spin_until([&] {
        return std::string(adw_button_content_get_label(win.content().header_pause_content)) == "Resume All";
    }));
}

TEST(CancelAll, stopsEveryTaskAndLeavesTheEmptyListPage) {
    AppHarness harness;
    MainWindow& win = harness.win();
    std::vector<std::shared_ptr<StandInTask>> tasks;
    // Mixes both kinds of task: 0, 2 and 4 are regular, 1 and 3 are videos. Cancelling has to
    // reach them all alike.
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(add_task(win, i % 2 ? StandInShape{"video", nullptr, "downloading"}
                                            : StandInShape{"regular", engine_record("active"), ""}));
    }
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(win.content().status_page_widget.get())), nullptr);
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(win.content().header_pause_button)));

    activate_action(harness, "cancel_all_downloads");
    // Nothing goes before the user says so.
    EXPECT_EQ(win.downloads().size(), 5u);
    for (const auto& task : tasks) EXPECT_EQ(task->stops, 0);
    // Gives the answer the action has been waiting for. After it, each task has been stopped
    // exactly once and the list is empty, which brings the status page back and disables the
    // header button.
    ASSERT_TRUE(answer_alert(win, "cancel_all"));
    EXPECT_TRUE(win.downloads().empty());
    EXPECT_TRUE(shown_tasks(win).empty());
    for (const auto& task : tasks) EXPECT_EQ(task->stops, 1);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(win.content().header_pause_button)));
    EXPECT_STREQ(adw_button_content_get_label(win.content().header_pause_content), "Pause All");
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(win.content().status_page_widget.get())),
              GTK_WIDGET(win.content().content_root_overlay));
}

TEST(TotalSpeed, headerLineSumsTheSpeedsAndCountsCompletedTasks) {
    AppHarness harness;
    MainWindow& win = harness.win();
    struct Case {
        std::vector<long long> speeds;
        int complete;   // how many of the tasks are complete
        const char* text;
    };
    // The first case adds up to 1536 bytes, which is 1.5 KiB, with one of three tasks complete. A
    // value keeps up to two decimals and at least one: 1280 bytes give 1.25 KiB, a full mebibyte
    // gives 1.0. The last case is one byte over 1.5 MiB, and rounding drops that byte.
    const Case cases[] = {
        {{1024, 512, 0}, 1, "1.5 KiB/s  \u00b7  1/3"},
        {{1048576}, 0, "1.0 MiB/s  \u00b7  0/1"},
        {{500}, 1, "500 B/s  \u00b7  1/1"},
        {{0, 0}, 0, "0 B/s  \u00b7  0/2"},
        {{1280}, 0, "1.25 KiB/s  \u00b7  0/1"},
        {{3 * 1048576 / 2 + 1}, 0, "1.5 MiB/s  \u00b7  0/1"},
    };
    for (const auto& [speeds, complete, text] : cases) {
        int completed = 0;
        for (long long speed : speeds) {
            auto task = add_task(win, {"regular", engine_record("active"), ""});
            task->speed = speed;
            // Marks the first tasks as complete until the wanted number is reached. With one of
            // three, the comparisons are 0 < 1, 1 < 1 and 2 < 1, so just the first task is
            // complete.
            task->is_complete = completed++ < complete;
        }
        // The lambda gets its own std::string of the expected text. Comparing against a string
        // object compares the contents, where two plain char pointers would compare addresses.
        EXPECT_TRUE(spin_until([&, expected = std::string(text)] {
            return gtk_label_get_text(win.content().total_download_speed_label) == expected;
        })) << text << " / " << gtk_label_get_text(win.content().total_download_speed_label);
        stop_all(win);
    }
    // With no tasks left the line falls back to the speed alone, without the dot and the count.
    EXPECT_TRUE(spin_until(
        [&] { return std::string(gtk_label_get_text(win.content().total_download_speed_label)) == "0 B/s"; }));
}

}  // namespace
}  // namespace plumo::test
