// The download row and on_download_clicked in the real window: the row's widgets, the order
// of rows and tasks, Retry in place, Open File, the special address, and how a restored
// download's state file is handed over.
#include "alert_answers.h"
#include "download_test_support.h"
#include "window_screenshot.h"
#include "http_test_server.h"
#include "window/main_window.h"
#include "state_file.h"
#include "window/content.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <regex>

#include <algorithm>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the download list in a real window and compares what tasks put into their row state with
// what the widgets show. on_download_clicked gives downloads that really run, against the test
// server or a closed port, while unstarted() lists tasks whose state the tests set themselves.
// Widgets exist only for rows near the visible part of the list: row_of brings a row there, and
// bound_row merely looks whether one exists. Additions and changes reach the screen through the
// main loop, so checks on them wait with spin_until. Later tests follow a restored download's
// state file and the opening of a finished file.
class DownloadRowTest : public RegularDownload {
protected:
    // An address on loopback where nobody listens: the task ends at its HEAD request.
    std::string refused(const std::string& name) {
        // The port stays the same for the whole test, so calling this twice with one name gives
        // the same address, and tests compare a task's url() with it.
        return "http://127.0.0.1:" + std::to_string(closed_port) + "/" + name;
    }

    // `count` paused tasks named prefix-0.bin, ... added in one batch, never started: their
    // rows change only when the test changes their states.
    std::vector<std::shared_ptr<DownloadThread>> unstarted(const std::string& prefix, int count) {
        std::vector<std::shared_ptr<DownloadThread>> tasks;
        // The batch lives until the function returns, so it spans all the add() calls of the loop.
        DownloadList::Batch batch(win().downloads());
        for (int i = 0; i < count; ++i) {
            const std::string name = prefix + "-" + std::to_string(i) + ".bin";
            // Task and list get the same state object: the task's changes reach the row only
            // because both share it.
            auto state = create_row_state(win(), name);
            // Built directly instead of through on_download_clicked, and nothing here starts it.
            // The refused address means that not even a started task could load anything.
            tasks.push_back(std::make_shared<DownloadThread>(win().download_context(), refused(name), state, "",
                                                             nullptr, "regular", Json::object(), true,
                                                             downloads_dir().string()));
            win().downloads().add(tasks.back(), state);
        }
        return tasks;
    }

    // googletest builds a new fixture object for each test, so the port is looked up anew for
    // each.
    int closed_port = free_local_port();
};

// Goes by the widget tree, not by a visibility flag: the page counts as shown while the overlay is
// its parent, and as hidden once it has been taken out.
bool status_page_shown(MainWindow& win) {
    return gtk_widget_get_parent(GTK_WIDGET(win.content().status_page_widget.get())) ==
           GTK_WIDGET(win.content().content_root_overlay);
}

TEST_F(DownloadRowTest, buildsTheCardWithItsWidgetsInOrder) {
    // The page stands in for the empty list. It has to leave with the first row and come back when
    // the last one is removed, which is checked at the end.
    ASSERT_TRUE(status_page_shown(win()));
    // A download listed but not started: its row as it is built, before anything happens.
    auto state = create_row_state(win(), "name.iso");
    auto task = std::make_shared<DownloadThread>(win().download_context(), refused("name.iso"), state, "",
                                                 nullptr, "regular", Json::object(), true, downloads_dir().string());
    win().downloads().add(task, state);
    EXPECT_FALSE(status_page_shown(win()));
    RowProbe row = row_of(task);
    GtkWidget* card = row->card;
    ASSERT_TRUE(ADW_IS_BIN(card));
    EXPECT_TRUE(has_class(card, "card"));
    // The cards stand 6 pixels apart, the first one on top.
    EXPECT_EQ(gtk_widget_get_margin_bottom(card), 6);
    // The list wraps each row in an item widget of its own, so the card is the first child of the
    // list's first child.
    EXPECT_EQ(gtk_widget_get_first_child(gtk_widget_get_first_child(GTK_WIDGET(win().content().download_list))), card);

    GtkWidget* main_box = adw_bin_get_child(ADW_BIN(card));
    ASSERT_TRUE(GTK_IS_BOX(main_box));
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(main_box)), GTK_ORIENTATION_VERTICAL);
    EXPECT_EQ(gtk_widget_get_margin_start(main_box), 10);
    EXPECT_EQ(gtk_widget_get_margin_end(main_box), 10);
    EXPECT_EQ(gtk_widget_get_margin_top(main_box), 8);
    EXPECT_EQ(gtk_widget_get_margin_bottom(main_box), 10);
    auto main_children = list_children(main_box);
    // The counts are asserted, not just expected, because the lines after them index into the
    // vectors.
    ASSERT_EQ(main_children.size(), 2u);
    GtkWidget* top = main_children[0];
    EXPECT_EQ(gtk_widget_get_margin_bottom(top), 10);
    EXPECT_EQ(main_children[1], GTK_WIDGET(row->progress_bar));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(row->progress_bar), 0.0);

    auto top_children = list_children(top);
    ASSERT_EQ(top_children.size(), 3u);
    auto text_column = list_children(top_children[0]);
    ASSERT_EQ(text_column.size(), 2u);
    // After the name, the mark of a download's own speed limit, hidden while none holds.
    EXPECT_EQ(list_children(text_column[0]),
              (std::vector<GtkWidget*>{GTK_WIDGET(row->percentage_label), GTK_WIDGET(row->filename_label),
                                       GTK_WIDGET(row->limit_icon)}));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(row->limit_icon)));
    EXPECT_EQ(text_column[1], GTK_WIDGET(row->speed_label));
    // The middle child is an empty stretch that takes the spare width and so pushes the buttons to
    // the far edge.
    EXPECT_TRUE(gtk_widget_get_hexpand(top_children[1]));
    GtkWidget* buttons = top_children[2];
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(buttons)), 5);
    EXPECT_EQ(gtk_widget_get_margin_start(buttons), 10);
    EXPECT_EQ(list_children(buttons),
              (std::vector<GtkWidget*>{GTK_WIDGET(row->info_button), GTK_WIDGET(row->folder_button),
                                       GTK_WIDGET(row->pause_button), GTK_WIDGET(row->stop_button)}));
    // "Show in Folder" only once the file is there.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(row->folder_button)));

    EXPECT_EQ(label_of(row->percentage_label), "0%");
    EXPECT_TRUE(has_class(row->percentage_label, "dim-label"));
    EXPECT_EQ(gtk_widget_get_margin_end(GTK_WIDGET(row->percentage_label)), 5);
    EXPECT_EQ(label_of(row->filename_label), "name.iso");
    EXPECT_EQ(gtk_label_get_ellipsize(row->filename_label), PANGO_ELLIPSIZE_END);
    EXPECT_EQ(label_of(row->speed_label), "");
    EXPECT_TRUE(has_class(row->speed_label, "dim-label"));
    EXPECT_EQ(gtk_label_get_ellipsize(row->speed_label), PANGO_ELLIPSIZE_END);

    const struct {
        GtkButton* button;
        const char* icon;
        const char* tooltip;
        bool destructive;
    } expected[] = {
        {row->info_button, "info-outline-symbolic", "Download Details", false},
        {row->pause_button, "media-playback-pause-symbolic", "Pause", false},
        {row->stop_button, "media-playback-stop-symbolic", "Stop", true},
    };
    // The destructive class is compared with a bool, so a button that has it wrongly fails just as
    // one that lacks it.
    for (const auto& [button, icon, tooltip, destructive] : expected) {
        EXPECT_EQ(icon_of(button), icon);
        EXPECT_EQ(tooltip_of(button), tooltip);
        EXPECT_TRUE(has_class(button, "circular")) << icon;
        EXPECT_EQ(has_class(button, "destructive-action"), destructive) << icon;
        EXPECT_EQ(gtk_widget_get_valign(GTK_WIDGET(button)), GTK_ALIGN_CENTER) << icon;
    }
    // The row refers to its task weakly, so a row that still exists does not keep a removed
    // download alive.
    EXPECT_EQ(row->download_thread.lock(), task);
    // A new row state starts with the running face, which is why a task that was never started
    // shows the Pause button.
    EXPECT_EQ(row->pause_face, PauseFace::running);
    win().downloads().remove(task.get());
    EXPECT_TRUE(shown_tasks(win()).empty());
    EXPECT_TRUE(status_page_shown(win()));
}

TEST_F(DownloadRowTest, aThousandDownloadsHaveRowsOnlyWhereTheListIsOnScreen) {
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness->window())); }));
    const std::vector<std::shared_ptr<DownloadThread>> tasks = unstarted("file", 1000);
    // shown_tasks tells what the list contains, which is all 1000, whether or not a row is built
    // for them.
    ASSERT_EQ(shown_tasks(win()).size(), 1000u);
    spin_for(300ms);
    // The list's child widgets are the rows actually built; the bound below is 1000 / 4 = 250.
    const std::size_t built = list_children(GTK_WIDGET(win().content().download_list)).size();
    EXPECT_GT(built, 0u);
    // The view keeps a window of rows around what is on screen, never one per download.
    EXPECT_LT(built, tasks.size() / 4) << "rows are built around what is on screen, not for every download";

    // The newest on top; the oldest gets a row once the list is scrolled to it.
    EXPECT_EQ(gtk_widget_get_first_child(gtk_widget_get_first_child(GTK_WIDGET(win().content().download_list))),
              row_of(tasks.back())->card);
    // The first task added stands at the very bottom, so row_of has to bring the list there to get
    // a row for it.
    EXPECT_EQ(label_of(row_of(tasks.front())->filename_label), "file-0.bin");
    // A download changed while off screen shows the change when its row comes.
    tasks[500]->row_state()->set_status_line("changed off screen");
    tasks[500]->row_state()->set_pause_face(PauseFace::retry);
    // Number 500 is halfway down, far from both ends, so its row is bound after the two changes
    // and has to take them from the state.
    RowProbe middle = row_of(tasks[500]);
    EXPECT_EQ(label_of(middle->speed_label), "changed off screen");
    EXPECT_EQ(label_of(middle->filename_label), "file-500.bin");
    EXPECT_EQ(tooltip_of(middle->pause_button), "Retry");
    EXPECT_EQ(middle->pause_face, PauseFace::retry);
    // Still below 250 after visits to the top, the bottom and the middle: rows are reused or
    // dropped while scrolling and do not pile up.
    EXPECT_LT(list_children(GTK_WIDGET(win().content().download_list)).size(), tasks.size() / 4);

    for (const auto& task : tasks) win().downloads().remove(task.get());
    EXPECT_TRUE(shown_tasks(win()).empty());
    EXPECT_TRUE(status_page_shown(win()));
}

TEST_F(DownloadRowTest, aBoundRowOutOfSightTakesItsChangesOnlyOnceALayoutBringsItIntoView) {
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(harness->window())); }));
    // Sixty rows are meant to be more than the window shows at once. How many are bound depends on
    // the layout, so the test searches for its two rows instead of assuming their numbers.
    const std::vector<std::shared_ptr<DownloadThread>> tasks = unstarted("kept", 60);
    spin_for(300ms);
    // The newest stand on top; the list keeps rows bound below its lower edge too.
    std::size_t nearest_hidden = tasks.size();
    // Goes from the newest, number 59 at the top, down to 0. The condition compares before it
    // decrements, so the body sees 59 to 0 and the unsigned counter is never used after it wraps.
    // The start value, tasks.size(), stands for not found.
    for (std::size_t i = tasks.size(); i-- > 0;) {
        // bound_row and not row_of, which would scroll the row into view and spoil the search.
        DownloadRow* row = bound_row(win(), *tasks[i]);
        if (row && !download_row_in_view(*row)) {
            nearest_hidden = i;
            break;
        }
    }
    ASSERT_LT(nearest_hidden, tasks.size()) << "no bound row out of sight";
    // The lowest row bound, farther down.
    std::size_t lowest = 0;
    while (lowest < nearest_hidden && !bound_row(win(), *tasks[lowest])) ++lowest;
    // The second search comes up from the oldest and stops at the first bound row. It has to be a
    // different one: the upper row is to move into view by itself, the lower one is to be scrolled
    // to.
    ASSERT_LT(lowest, nearest_hidden) << "one row bound out of sight, not two";
    DownloadRow* kept = bound_row(win(), *tasks[nearest_hidden]);
    DownloadRow* bottom = bound_row(win(), *tasks[lowest]);
    ASSERT_FALSE(download_row_in_view(*bottom));

    // Out of sight, a change only waits in the row: its widgets stay as they were.
    tasks[nearest_hidden]->row_state()->set_status_line("noted out of sight");
    tasks[lowest]->row_state()->set_status_line("noted at the bottom");
    tasks[lowest]->row_state()->set_look(RowLook::failed);
    // Gives the main loop time to carry the changes to the widgets, so that the unchanged labels
    // below mean something.
    spin_for(200ms);
    EXPECT_EQ(label_of(kept->speed_label), "");
    EXPECT_EQ(label_of(bottom->speed_label), "");
    EXPECT_FALSE(gtk_widget_has_css_class(GTK_WIDGET(bottom->progress_bar), "error"));

    // The rows above it leave: the next layout brings it into view, and it shows the change
    // without being scrolled to or bound anew.
    for (std::size_t i = nearest_hidden + 1; i < tasks.size(); ++i) win().downloads().remove(tasks[i].get());
    EXPECT_TRUE(spin_until([&] {
        // Looked up anew on each turn, and tested for null, since the list may unbind a row while
        // it lays itself out.
        DownloadRow* row = bound_row(win(), *tasks[nearest_hidden]);
        return row && download_row_in_view(*row) && label_of(row->speed_label) == "noted out of sight";
    }, 5s)) << label_of(kept->speed_label);

    // Scrolled to, the lower row shows what it noted.
    RowProbe at_bottom = row_of(tasks[lowest]);
    EXPECT_EQ(label_of(at_bottom->speed_label), "noted at the bottom");
    EXPECT_TRUE(gtk_widget_has_css_class(GTK_WIDGET(at_bottom->progress_bar), "error"));
    EXPECT_EQ(label_of(at_bottom->filename_label), "kept-" + std::to_string(lowest) + ".bin");
    // The newer tasks were removed above, so numbers 0 to nearest_hidden are what is left.
    for (std::size_t i = 0; i <= nearest_hidden; ++i) win().downloads().remove(tasks[i].get());
}

TEST_F(DownloadRowTest, addingKeepsCreationOrderInDownloadsAndNewestFirstOnScreen) {
    GtkEditable* entry = GTK_EDITABLE(gtk_entry_new());
    gtk_editable_set_text(entry, "");
    // Set by hand so that a call which wrongly clears it is noticed; an empty address must leave
    // it alone.
    win().all_paused() = true;
    // Both overloads, the one with an entry and the one with a string, answer an empty address
    // with null and add nothing.
    EXPECT_EQ(on_download_clicked(win(), entry), nullptr);
    EXPECT_EQ(on_download_clicked(win(), std::string()), nullptr);
    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_TRUE(win().all_paused());
    EXPECT_TRUE(status_page_shown(win()));

    // Paused additions leave all_paused alone; a running one clears it.
    DownloadRequest held;
    held.paused = true;
    gtk_editable_set_text(entry, "sus");
    // The overload with an entry empties the field once the download is added; the one with a
    // string has no field to touch.
    auto a = on_download_clicked(win(), entry, held);
    EXPECT_STREQ(gtk_editable_get_text(entry), "");
    EXPECT_TRUE(win().all_paused());
    GtkEditable* untouched = GTK_EDITABLE(gtk_entry_new());
    gtk_editable_set_text(untouched, "keep me");
    auto b = on_download_clicked(win(), refused("b.bin"), held);
    EXPECT_STREQ(gtk_editable_get_text(untouched), "keep me");
    EXPECT_TRUE(win().all_paused());
    DownloadRequest named;
    named.downloadname = "named.bin";
    auto c = on_download_clicked(win(), refused("c.bin"), named);
    EXPECT_FALSE(win().all_paused());

    auto tasks = win().downloads_snapshot();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0], a);
    EXPECT_EQ(tasks[1], b);
    EXPECT_EQ(tasks[2], c);
    // The rows added in one turn of the main loop reach the list together once it is over.
    EXPECT_TRUE(shown_tasks(win()).empty());
    // Waits just until the list is no longer empty and then compares the full order. Rows that
    // came one at a time would fail here.
    EXPECT_TRUE(spin_until([&] { return !shown_tasks(win()).empty(); }));
    EXPECT_EQ(shown_tasks(win()), (std::vector<DownloadTask*>{c.get(), b.get(), a.get()}));
    EXPECT_EQ(label_of(row_of(b)->filename_label), refused("b.bin"));   // the address until a name is known
    EXPECT_EQ(label_of(row_of(c)->filename_label), "named.bin");
    // A name given in the request fixes the path at once; without one there is no path yet, hence
    // the nullopt for b.
    EXPECT_EQ(c->filepath(), (downloads_dir() / "named.bin").string());
    EXPECT_EQ(b->filepath(), std::nullopt);
    // The entries were never put into a container and still have their floating reference. Sinking
    // turns it into an owned one, which the unref then gives up.
    g_object_ref_sink(entry);
    g_object_unref(entry);
    g_object_ref_sink(untouched);
    g_object_unref(untouched);
}

TEST_F(DownloadRowTest, manyAddsInOneTurnKeepTheirOrderAndATaskStoppedBeforeItsTurnNeverRuns) {
    std::vector<std::shared_ptr<DownloadThread>> added;
    // The main loop gets no turn inside this loop, so all 300 additions fall into one.
    for (int i = 0; i < 300; ++i) added.push_back(on_download_clicked(win(), refused("many-" + std::to_string(i) + ".bin")));
    auto gone = added[150];
    // Stopped before the main loop has turned again, so the task is still waiting for its start.
    gone->stop();
    // Leaves 299 tasks, and from here on `added` and the list of downloads match index by index.
    added.erase(added.begin() + 150);

    auto tasks = win().downloads_snapshot();
    ASSERT_EQ(tasks.size(), added.size());
    for (std::size_t i = 0; i < added.size(); ++i) ASSERT_EQ(tasks[i], added[i]) << i;
    ASSERT_TRUE(spin_until([&] { return shown_tasks(win()).size() == added.size(); }));
    std::vector<DownloadTask*> newest_first;
    for (auto task = added.rbegin(); task != added.rend(); ++task) newest_first.push_back(task->get());
    EXPECT_EQ(shown_tasks(win()), newest_first);

    // Every one that stayed ran: the server is not there.
    ASSERT_TRUE(spin_until([&] {
        // Asks the row states, not the widgets: with 299 downloads, those far from the visible
        // part have no row to look at.
        return std::all_of(added.begin(), added.end(),
                           [](const auto& task) { return task->row_state()->pause_face() == PauseFace::retry; });
    }, 30s));
    EXPECT_FALSE(gone->download_message_shown);
    // A run would have ended at the closed port and turned the face to retry, as it did for the
    // others. The face a row state starts with shows that there was none.
    EXPECT_EQ(gone->row_state()->pause_face(), PauseFace::running);
}

TEST_F(DownloadRowTest, retryingTheMiddleOfThreeFailedRowsKeepsItsPlace) {
    auto a = on_download_clicked(win(), refused("a.bin"));
    auto b = on_download_clicked(win(), refused("b.bin"));
    auto c = on_download_clicked(win(), refused("c.bin"));
    // All three have to fail before the click, so that the one change in the list afterwards is
    // the one made by Retry.
    for (const auto& task : {a, b, c}) {
        ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(task)); }, 20s));
        EXPECT_EQ(tooltip_of(row_of(task)->pause_button), "Retry");
    }
    click(row_of(b)->pause_button);

    auto tasks = win().downloads_snapshot();
    ASSERT_EQ(tasks.size(), 3u);
    auto fresh = std::dynamic_pointer_cast<DownloadThread>(tasks[1]);
    ASSERT_NE(fresh, nullptr);
    // Retry puts a new task in the old one's place. The test still holds `b`, so its address
    // cannot have been used again and comparing the pointers is meaningful.
    EXPECT_NE(fresh, b);
    EXPECT_EQ(tasks[0], a);
    EXPECT_EQ(tasks[2], c);
    EXPECT_EQ(fresh->url(), refused("b.bin"));
    // On screen the newest is first, so the middle place is the same in both orders: a, fresh, c
    // in the list and c, fresh, a here.
    EXPECT_EQ(shown_tasks(win()), (std::vector<DownloadTask*>{c.get(), fresh.get(), a.get()}));
    EXPECT_FALSE(is_shown(win(), *b));
    // The new task runs (and here fails again) in its own row.
    EXPECT_TRUE(spin_until([&] { return shows_retry(row_of(fresh)); }, 20s));
}

TEST_F(DownloadRowTest, theSpecialAddressShowsItsPictureAndOnlyAStopButton) {
    auto task = on_download_clicked(win(), "sus");
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return !label_of(row->speed_label).empty(); }));
    EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(row->pause_button)); }));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(row->progress_bar)));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(row->info_button)));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(row->stop_button)));

    const std::string picture = label_of(row->speed_label);
    // Starts with one line and adds one at each newline, so 19 lines mean 18 newlines and none at
    // the end.
    std::vector<std::u32string> lines(1);
    // Steps by character, not by byte: those expected here take three bytes each in UTF-8, so a
    // line of 30 is 90 bytes long.
    for (const char* p = picture.c_str(); *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (c == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(c);
        }
    }
    ASSERT_EQ(lines.size(), 19u);
    for (const auto& line : lines) {
        ASSERT_EQ(line.size(), 30u);
        // U+2800 to U+28FF is the Unicode block of Braille patterns, so even a plain space in the
        // picture would fail.
        for (char32_t c : line) EXPECT_TRUE(c >= 0x2800 && c <= 0x28ff) << std::hex << +c;
    }
    // The task has its row but never gets as far as the engine.
    EXPECT_FALSE(task->has_download());
    EXPECT_TRUE(win().engine().api->get_downloads().empty());

    click(row->stop_button);
    EXPECT_TRUE(win().downloads_snapshot().empty());
    EXPECT_TRUE(shown_tasks(win()).empty());
    EXPECT_TRUE(status_page_shown(win()));
}

TEST_F(DownloadRowTest, showsRunningPausedCompletedAndFailedRowsTogether) {
    auto failed = on_download_clicked(win(), refused("failed.bin"));
    auto completed = on_download_clicked(win(), server.url("generate/200K/completed.bin"));
    auto held = on_download_clicked(win(), server.url("generate/50M/paused.bin?rate=300000"));
    auto running = on_download_clicked(win(), server.url("generate/50M/running.bin?rate=400000"));
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(failed)); }, 20s));
    ASSERT_TRUE(spin_until([&] { return row_of(completed)->pause_face == PauseFace::open_file; }, 20s));
    // Paused only once it has a download, so that the row shows a started download being held.
    ASSERT_TRUE(spin_until([&] { return held->has_download(); }, 15s));
    click(row_of(held)->pause_button);
    ASSERT_TRUE(spin_until([&] { return tooltip_of(row_of(held)->pause_button) == "Resume"; }));
    // A status line of a moving download (the throttled server sends in bursts, so some
    // engine readings are 0).
    ASSERT_TRUE(spin_until([&] {
        const std::string shown = label_of(row_of(running)->speed_label);
        // Passes over readings without a speed, with an infinite time left or with speed 0. The
        // two spaces before the 0 matter: "10 B/s" contains "0 B/s", but not with two spaces in
        // front.
        return shown.find("B/s") != std::string::npos && shown.find("\u221e") == std::string::npos &&
               shown.find("  0 B/s") == std::string::npos;
    }, 15s)) << label_of(row_of(running)->speed_label);
    // The running row's status line: size, speed and time left.
    const std::string line = label_of(row_of(running)->speed_label);
    // Matches a line such as "1.25 MiB of 50.00 MiB  ·  390.6 KiB/s  ·  ". The time left varies
    // too much in form to be spelled out, so the next line looks just for its last word.
    EXPECT_TRUE(std::regex_search(line, std::regex("^[0-9]+\\.[0-9]{2} (B|KiB|MiB) of 50\\.00 MiB  \u00b7  [0-9.]+ (B|KiB|MiB)/s  \u00b7  "))) << line;
    EXPECT_NE(line.find(" remaining"), std::string::npos) << line;
    EXPECT_NE(label_of(row_of(running)->percentage_label).find('%'), std::string::npos);
    EXPECT_TRUE(spin_until([&] { return running->speed.load() > 0; }));
    EXPECT_EQ(running->details().status, "Downloading");
    EXPECT_EQ(held->details().status, "Paused");
    // A paused row moves nothing, whatever speed the engine last measured.
    ASSERT_TRUE(spin_until([&] {
        // Both are waited for in one condition, because the label and the measured speed need not
        // change at the same moment.
        return label_of(row_of(held)->speed_label).ends_with("  \u00b7  Paused") && held->speed.load() == 0;
    }))
        << label_of(row_of(held)->speed_label);
    EXPECT_EQ(label_of(row_of(held)->speed_label).find("B/s"), std::string::npos);
    EXPECT_EQ(held->speed.load(), 0);

    // Taken only when the variable names a folder. This needs an X display and the programs xwd
    // and convert.
    if (const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR")) {
        for (const auto& [width, name] : {std::pair{900, "download-rows"}, std::pair{500, "download-rows-narrow"}}) {
            gtk_window_set_default_size(harness->window(), width, 560);
            spin_for(900ms);
            // The window may keep a few pixels more than asked for; the picture shows all of it.
            const int shown = std::max(width, gtk_widget_get_width(GTK_WIDGET(harness->window())));
            // Grabs the whole screen and cuts a piece from its upper left corner, for example
            // 900x560+0+0, so the window has to stand in that corner.
            const std::string command = "xwd -root -silent | convert xwd:- -crop " + std::to_string(shown) +
                                        "x560+0+0 '" + std::string(folder) + "/" + name + ".png'";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
    window_screenshot(harness->window(), 1000, 700, "download-list");
}

// --- restored downloads and their state files ---

fs::path old_state_file(const std::string& url) {
    // Leaves a state file as if from an earlier run. The gid is made up and goes into the file
    // name, so the file that the download later writes under its real gid has another name, and
    // the tests can tell the two apart.
    StateRecord record;
    record.gid = "00000000000000aa";
    record.url = url;
    record.dir = downloads_dir().string();
    leave_state_file(state_file_name(record.gid, record.type, record.url), state_file_text(record));
    return state_file_path(records_dir(), record);
}

TEST_F(DownloadRowTest, aRestoredDownloadReplacesItsOldStateFileOnlyOnceItsOwnIsWritten) {
    const std::string url = server.url("generate/4M/restored.bin?rate=100000");
    const fs::path old = old_state_file(url);
    DownloadRequest request;
    request.restored_state_file = old;
    auto task = on_download_clicked(win(), url, request);
    // Until it has a record of its own the task keeps pointing at the old file, so the download is
    // still on disk if the application ends in between.
    EXPECT_EQ(task->state_file(), old);

    ASSERT_TRUE(spin_until([&] { return task->state_file() != old; }, 15s));
    const fs::path own = task->state_file();
    // The task names its new file before the disk has to agree, so the writes are waited for
    // before either file is checked.
    records_written(win());
    EXPECT_TRUE(fs::exists(own));
    EXPECT_FALSE(fs::exists(old));
    // Exactly one file: the old and the new one together would describe the same download twice.
    EXPECT_EQ(state_files_in(records_dir()), std::vector<fs::path>{own});
    task->stop();
    records_written(win());
    // Stopping gives the download up, so its record goes as well and nothing is left to restore.
    EXPECT_FALSE(fs::exists(own));
}

TEST_F(DownloadRowTest, aRestoredDownloadThatEndsBeforeTheEngineKeepsItsFileUntilStopped) {
    const std::string url = refused("unreachable.bin");
    const fs::path old = old_state_file(url);
    DownloadRequest request;
    request.restored_state_file = old;
    auto task = on_download_clicked(win(), url, request);
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(task)); }, 20s));
    // The engine never had this download, so no new record exists, and the old file is the only
    // one that still describes it.
    EXPECT_TRUE(fs::exists(old));
    EXPECT_EQ(task->state_file(), old);

    // Retry hands the file on to the new task, which keeps it while it cannot start either.
    click(row_of(task)->pause_button);
    // The list holds one download, and Retry keeps its place, so the new task is at index 0.
    auto fresh = task_at(win(), 0);
    ASSERT_NE(fresh, task);
    EXPECT_EQ(fresh->state_file(), old);
    ASSERT_TRUE(spin_until([&] { return shows_retry(row_of(fresh)); }, 20s));
    EXPECT_TRUE(fs::exists(old));

    // Stopping is what finally gives the file up; failing twice and being retried did not.
    stop_confirmed(win(), row_of(fresh)->stop_button);
    records_written(win());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(win().downloads_snapshot().empty());
}

// --- Open File ---

// A default application for text files that writes the path it is given into a file.
fs::path install_recording_opener() {
    const fs::path record = home_dir() / "opened.txt";
    // These are the default places under the home folder where GIO looks for applications and for
    // the choice of defaults, so the desktop's own settings are not involved.
    const fs::path applications = home_dir() / ".local" / "share" / "applications";
    fs::create_directories(applications);
    // sh -c takes the first word after the script as $0, so the extra "sh" fills that place and
    // the file arrives as $1. %f stands for a local path, not an address, and printf adds no
    // newline, so the recorded text can be compared as it is.
    write_file(applications / "plumo-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=text/plain;\n"
               "Exec=sh -c 'printf %s \"$1\" > " + record.string() + "' sh %f\n");
    fs::create_directories(home_dir() / ".config");
    // The name has to be that of the desktop file written above, and the type has to be one which
    // that file lists.
    write_file(home_dir() / ".config" / "mimeapps.list",
               "[Default Applications]\ntext/plain=plumo-test-opener.desktop\n");
    return record;
}

TEST_F(DownloadRowTest, openFileHandsTheFileToItsDefaultApplicationEvenWithSpacesAndHash) {
    const fs::path record = install_recording_opener();
    write_file(served / "notes.txt", "some text\n");
    DownloadRequest request;
    // Both characters are special in a URI: an unescaped '#' would end the path at "my notes ",
    // and a space would have to be written as %20.
    request.downloadname = "my notes #1.txt";
    auto task = on_download_clicked(win(), server.url("notes.txt"), request);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return row->pause_face == PauseFace::open_file; }, 20s));
    const fs::path file = downloads_dir() / "my notes #1.txt";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(task->filepath(), file.string());

    click(row->pause_button);
    // The shell creates the file before printf fills it, so a file that exists can still be empty.
    ASSERT_TRUE(spin_until([&] { return fs::exists(record) && !read_file(record).empty(); }, 15s));
    EXPECT_EQ(read_file(record), file.string());
    EXPECT_TRUE(task->is_complete);

    // A file that has gone meanwhile opens nothing.
    fs::remove(record);
    // The record is removed along with the download, so if it appears again it can only come from
    // the second click.
    fs::remove(file);
    click(row->pause_button);
    // Something that must not happen cannot be waited for, so the opener gets a fixed time in
    // which it would have written.
    spin_for(500ms);
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
}  // namespace plumo::test
