// The download details dialog in the real window with the real engine: the groups a regular
// download and a torrent get, the message group coming and going, the peers table with its
// client names and flags from a loopback geolocation fake, the cache kept across openings,
// and the dialog following the window's size.
#include "window/details.h"
#include "window/peer.h"
#include "download_test_support.h"
#include "log.h"
#include "media_fixture.h"
#include "silent_port.h"
#include "torrent_fixture.h"

#include <gtest/gtest.h>
#include <regex>


#include <cstdlib>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two regional indicator symbols for D and E. Each is U+1F1E6 plus the letter's distance from
// A: D is 3 further, giving U+1F1E9, and E is 4 further, giving U+1F1EA.
const std::string kGermanFlag = "\U0001F1E9\U0001F1EA";

// The dialog's groups that stand directly on its page, from the top.
std::vector<AdwPreferencesGroup*> page_groups(AdwDialog* dialog) {
    // A preferences group can hold further groups, so every group found is kept only if no other
    // group stands above it. The result lists the direct groups in the order `descendants` finds
    // them, which the tests read as top to bottom.
    std::vector<AdwPreferencesGroup*> top;
    AdwPreferencesPage* page = adw_preferences_dialog_get_visible_page(ADW_PREFERENCES_DIALOG(dialog));
    for (auto* group : descendants<AdwPreferencesGroup>(GTK_WIDGET(page), ADW_TYPE_PREFERENCES_GROUP)) {
        GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(group));
        // The search starts at the parent because gtk_widget_get_ancestor also accepts the widget
        // it is given; started at the group itself, it would match every time and leave the list
        // empty.
        if (!gtk_widget_get_ancestor(parent, ADW_TYPE_PREFERENCES_GROUP)) top.push_back(group);
    }
    return top;
}

std::vector<std::string> row_titles(GtkWidget* root) {
    std::vector<std::string> titles;
    for (auto* row : descendants<AdwPreferencesRow>(root, ADW_TYPE_PREFERENCES_ROW)) {
        titles.emplace_back(adw_preferences_row_get_title(row));
    }
    return titles;
}

// The suffix label of the row titled `title`.
std::string row_value(AdwDialog* dialog, const std::string& title) {
    for (auto* row : descendants<AdwActionRow>(GTK_WIDGET(dialog), ADW_TYPE_ACTION_ROW)) {
        if (title != adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) continue;
        auto labels = descendants<GtkLabel>(GTK_WIDGET(row), GTK_TYPE_LABEL);
        // The last label of a row is its suffix; the first ones are its title and subtitle.
        return labels.empty() ? "" : gtk_label_get_text(labels.back());
    }
    // A text no row would show, so a failed comparison names the missing row and cannot be
    // mistaken for a row whose value is still empty.
    return "<no row " + title + ">";
}

// The torrent amounts and the ratio stand in the row's subtitle, while type, status and speeds
// stand in the suffix label that row_value reads. Asking the wrong one of the two gives some other
// text, not an error.
std::string row_subtitle(AdwDialog* dialog, const std::string& title) {
    for (auto* row : descendants<AdwActionRow>(GTK_WIDGET(dialog), ADW_TYPE_ACTION_ROW)) {
        if (title == adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row))) {
            // A row without a subtitle may give null here, and building a std::string from null is
            // undefined, so null becomes the empty string.
            const char* subtitle = adw_action_row_get_subtitle(row);
            return subtitle ? subtitle : "";
        }
    }
    return "<no row " + title + ">";
}

std::vector<std::string> all_label_texts(AdwDialog* dialog) {
    std::vector<std::string> texts;
    for (auto* label : descendants<GtkLabel>(GTK_WIDGET(dialog), GTK_TYPE_LABEL)) {
        texts.emplace_back(gtk_label_get_text(label));
    }
    return texts;
}

// The message group's text: its one selectable label.
std::string message_of(AdwPreferencesGroup* group) {
    for (auto* label : descendants<GtkLabel>(GTK_WIDGET(group), GTK_TYPE_LABEL)) {
        if (gtk_label_get_selectable(label)) return gtk_label_get_text(label);
    }
    return "<no message label>";
}

// Null when the dialog has no table. The regular download test relies on this to show that no
// peers table was made, and peer_rows turns it into an empty list.
GtkColumnView* column_view_of(AdwDialog* dialog) {
    auto views = descendants<GtkColumnView>(GTK_WIDGET(dialog), GTK_TYPE_COLUMN_VIEW);
    return views.empty() ? nullptr : views.front();
}

// One peer as plain copied text, so it stays valid after a refresh replaces the Peer objects. `ip`
// holds the flag, a space and the address together, and `seeder` is the word "true", not a bool.
struct PeerRow {
    std::string client, ip, dl, ul, seeder;
};

std::vector<PeerRow> peer_rows(AdwDialog* dialog) {
    std::vector<PeerRow> rows;
    GtkColumnView* view = column_view_of(dialog);
    if (!view) return rows;
    // Reads the model under the selection and not the visible cells, so peers scrolled out of view
    // count too and the order is that of the store.
    GListModel* store = gtk_single_selection_get_model(GTK_SINGLE_SELECTION(gtk_column_view_get_model(view)));
    for (guint i = 0; i < g_list_model_get_n_items(store); ++i) {
        // g_list_model_get_item hands over a reference of its own; adopting it releases it at the
        // end of each round, where taking another one would leak the peer.
        GObjectPtr<Peer> peer = GObjectPtr<Peer>::adopt(PLUMO_PEER(g_list_model_get_item(store, i)));
        rows.push_back({peer_property(peer.get(), "peerId"), peer_property(peer.get(), "ip"),
                        peer_property(peer.get(), "downloadSpeed"), peer_property(peer.get(), "uploadSpeed"),
                        peer_property(peer.get(), "seeder")});
    }
    return rows;
}

// Besides collecting the titles, this checks that each column can be resized, and the title just
// added names the culprit in the failure text.
std::vector<std::string> column_titles(GtkColumnView* view) {
    std::vector<std::string> titles;
    GListModel* columns = gtk_column_view_get_columns(view);
    for (guint i = 0; i < g_list_model_get_n_items(columns); ++i) {
        GObjectPtr<GtkColumnViewColumn> column =
            GObjectPtr<GtkColumnViewColumn>::adopt(GTK_COLUMN_VIEW_COLUMN(g_list_model_get_item(columns, i)));
        titles.emplace_back(gtk_column_view_column_get_title(column.get()));
        EXPECT_TRUE(gtk_column_view_column_get_resizable(column.get())) << titles.back();
    }
    return titles;
}

// True once each column's fixed width is the table's width divided by the number of columns,
// rounded down. A table 1003 pixels wide with 5 columns needs 200 for each, and the 3 left over
// are ignored.
bool columns_equalized(GtkColumnView* view) {
    GListModel* columns = gtk_column_view_get_columns(view);
    const int n = static_cast<int>(g_list_model_get_n_items(columns));
    const int width = gtk_widget_get_width(GTK_WIDGET(view));
    // Before its first layout the table has width 0. Answering false lets callers poll with
    // spin_until, and the check for no columns keeps the division below from dividing by zero.
    if (n == 0 || width <= 0) return false;
    for (int i = 0; i < n; ++i) {
        GObjectPtr<GtkColumnViewColumn> column =
            GObjectPtr<GtkColumnViewColumn>::adopt(GTK_COLUMN_VIEW_COLUMN(g_list_model_get_item(columns, i)));
        if (gtk_column_view_column_get_fixed_width(column.get()) != width / n) return false;
    }
    return true;
}

class DownloadDetails : public RegularDownload {
protected:
    void TearDown() override {
        // A test may have destroyed the harness already, so it is checked first. The dialog has to
        // go before the base teardown, while the window it stands on still exists.
        if (AdwDialog* dialog = harness ? harness->visible_dialog() : nullptr) adw_dialog_force_close(dialog);
        RegularDownload::TearDown();
    }

    // Returns null, with a failure recorded, if no dialog appears in time; callers assert on the
    // result before using it. Any visible dialog ends the wait, so an earlier one must be gone
    // before this is called again.
    AdwDialog* open_details(DownloadThread& task) {
        click(row_of(task)->info_button);
        AdwDialog* dialog = nullptr;
        EXPECT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }));
        return dialog;
    }

    bool dialog_gone() {
        return spin_until([&] { return harness->visible_dialog() == nullptr; });
    }

    // A torrent from a loopback swarm whose seeder introduces itself as aria2, held to a
    // slow rate so that it keeps its peer for the whole test.
    std::shared_ptr<DownloadThread> slow_torrent(SeededTorrent& swarm) {
        return torrent_task(swarm, {{"max-download-limit", "16K"}});
    }

    // The torrent of `swarm` added to the engine into the downloads folder, with `options`,
    // and its row.
    std::shared_ptr<DownloadThread> torrent_task(SeededTorrent& swarm, Json options = Json::object()) {
        options["dir"] = downloads_dir().string();
        const std::string gid = win().engine().api->add_torrent(swarm.files().torrent.string(), options);
        DownloadRequest request;
        request.download = win().engine().api->get_download(gid);
        return on_download_clicked(win(), swarm.magnet_link(), request);
    }
};

TEST_F(DownloadDetails, aRegularDownloadShowsOnlyItsFiguresAndItsAddressWithoutCredentials) {
    const std::string path = "generate/20M/details.bin?rate=200000";
    std::string url = server.url(path);
    url.insert(url.find("://") + 3, "alice:s3cret-Pa55@");
    auto task = on_download_clicked(win(), url);
    ASSERT_TRUE(spin_until([&] { return task->loop_running(); }, 15s));

    const std::string name_at_opening = label_of(row_of(task)->filename_label);
    AdwDialog* dialog = open_details(*task);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(ADW_IS_PREFERENCES_DIALOG(dialog));
    EXPECT_STREQ(adw_dialog_get_title(dialog), "Download Details");
    EXPECT_TRUE(win().details().download_details_dialog_shown);

    auto groups = page_groups(dialog);
    // The figures, then the speed graph.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_STREQ(adw_preferences_group_get_title(groups[1]), "Speed");
    EXPECT_EQ(row_titles(GTK_WIDGET(groups[0])),
              (std::vector<std::string>{"Type", "Status", "File Name", "URL", "Percentage Downloaded",
                                        "Remaining", "Download Speed"}));
    EXPECT_EQ(column_view_of(dialog), nullptr);
    EXPECT_EQ(row_value(dialog, "URL"), server.url(path));
    for (const std::string& text : all_label_texts(dialog)) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
    // The row may still show the address it was given, never with its credentials here.
    EXPECT_EQ(row_value(dialog, "File Name"), without_credentials(name_at_opening));

    // The refresh fills the figures from the task's record.
    ASSERT_TRUE(spin_until([&] { return row_value(dialog, "Download Speed").ends_with("B/s"); }));
    EXPECT_EQ(row_value(dialog, "Type"), "Regular");
    EXPECT_EQ(row_value(dialog, "Status"), "Downloading");
    EXPECT_TRUE(row_value(dialog, "Percentage Downloaded").ends_with("%"));

    // Pausing shows at the next refresh.
    click(row_of(task)->pause_button);
    EXPECT_TRUE(spin_until([&] { return row_value(dialog, "Status") == "Paused"; }));

    // Stopping the task takes the row away: the dialog closes by itself.
    task->stop();
    task.reset();
    EXPECT_TRUE(dialog_gone());
    EXPECT_FALSE(win().details().download_details_dialog_shown);
}

TEST_F(DownloadDetails, aMessageComesAboveTheFiguresAndGoesWhenTheTaskClearsItsFlag) {
    // A refused address: the task ends before the engine with its message shown.
    auto task = on_download_clicked(win(), "no address at all");
    ASSERT_TRUE(spin_until([&] { return task->download_message_shown.load(); }));
    const std::string refusal = task->details().message;
    ASSERT_FALSE(refusal.empty());

    // Shown at opening, first on the page, even without an engine download.
    AdwDialog* dialog = open_details(*task);
    ASSERT_NE(dialog, nullptr);
    auto groups = page_groups(dialog);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(message_of(groups[0]), refusal);
    EXPECT_TRUE(win().details().details_dialog_message_actionrow_added);
    adw_dialog_close(dialog);
    ASSERT_TRUE(dialog_gone());

    task->download_message_shown = false;
    dialog = open_details(*task);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(win().details().details_dialog_message_actionrow_added);
    spin_for(300ms);
    EXPECT_EQ(page_groups(dialog).size(), 2u);

    task->show_message("Something happened");
    ASSERT_TRUE(spin_until([&] { return page_groups(dialog).size() == 3u; }, 3s));
    groups = page_groups(dialog);
    EXPECT_EQ(row_titles(GTK_WIDGET(groups[1])).front(), "Type");
    EXPECT_EQ(message_of(groups[0]), "Something happened");
    EXPECT_TRUE(win().details().details_dialog_message_actionrow_added);

    task->download_message_shown = false;
    ASSERT_TRUE(spin_until([&] { return page_groups(dialog).size() == 2u; }, 3s));
    EXPECT_EQ(row_titles(GTK_WIDGET(page_groups(dialog)[0])).front(), "Type");
    EXPECT_FALSE(win().details().details_dialog_message_actionrow_added);
}

// Points the geolocation lookups at the test's own web server, which answers from a file named
// after the address. Derived fixtures change the settings through prepare_settings.
class TorrentDetails : public DownloadDetails {
protected:
    void prepare() override {
        std::error_code ignored;
        fs::create_directories(served.path() / "json", ignored);
        // The code is in lower case, yet the tests expect the flag made of D and E, so the
        // conversion must not depend on case.
        write_file(served.path() / "json" / "127.0.0.1", R"({"countryCode": "de"})");
        ::setenv("PLUMO_GEOLOCATION_BASE", server.url("").c_str(), 1);
        prepare_settings();
    }
    // Called as the last step of prepare, for fixtures that need a configuration other than the
    // default.
    virtual void prepare_settings() {}
    void TearDown() override {
        // The window goes first, while the variable still names the loopback server; the variable
        // is removed afterwards so that later tests do not inherit it.
        DownloadDetails::TearDown();
        ::unsetenv("PLUMO_GEOLOCATION_BASE");
    }
    int lookups_of(const std::string& address) {
        int count = 0;
        for (const auto& request : server.requests()) {
            // Counts exact matches of path and query, each adding 1. A lookup with other fields
            // would not be counted.
            count += request["path"] == "/json/" + address + "?fields=countryCode";
        }
        return count;
    }
};

TEST_F(TorrentDetails, showsAmountsAndPeersWithTheirClientAndFlag) {
    SeededTorrent swarm("details-swarm.bin", 4 * 1024 * 1024, "-AR1370-");
    auto task = slow_torrent(swarm);
    ASSERT_TRUE(spin_until([&] { return !task->details().torrent_peers.empty(); }, 30s));

    AdwDialog* dialog = open_details(*task);
    ASSERT_NE(dialog, nullptr);
    auto groups = page_groups(dialog);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(row_titles(GTK_WIDGET(groups[0])).back(), "Seeding Speed");
    EXPECT_STREQ(adw_preferences_group_get_title(groups[1]), "Speed");
    EXPECT_EQ(row_titles(GTK_WIDGET(groups[2])),
              (std::vector<std::string>{"Amount Downloaded", "Amount Uploaded", "Ratio"}));
    EXPECT_STREQ(adw_preferences_group_get_title(groups[3]), "Torrent Peers");
    GtkColumnView* view = column_view_of(dialog);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(column_titles(view), (std::vector<std::string>{"Client", "IP", "DL", "UL", "Seeder"}));

    // The seeder, named by its peer id, with the flag the fake service gives its address.
    ASSERT_TRUE(spin_until([&] {
        auto rows = peer_rows(dialog);
        return !rows.empty() && rows.front().ip == kGermanFlag + " 127.0.0.1";
    }, 15s));
    PeerRow seeder = peer_rows(dialog).front();
    EXPECT_TRUE(seeder.client.starts_with("Aria2 (1370-")) << seeder.client;
    EXPECT_TRUE(seeder.client.ends_with(")")) << seeder.client;
    EXPECT_TRUE(g_utf8_validate(seeder.client.data(), static_cast<gssize>(seeder.client.size()), nullptr));
    EXPECT_EQ(seeder.seeder, "Yes");
    EXPECT_TRUE(seeder.dl.ends_with("B/s")) << seeder.dl;
    EXPECT_FALSE(seeder.dl.empty());
    EXPECT_EQ(lookups_of("127.0.0.1"), 1);
    {
        std::lock_guard lock(win().details().ip_geolocation_mutex);
        EXPECT_EQ(win().details().ip_geolocation_cache["127.0.0.1"], kGermanFlag);
    }

    EXPECT_TRUE(spin_until([&] { return row_subtitle(dialog, "Amount Downloaded") != "0.00 B"; }, 15s));
    EXPECT_TRUE(std::regex_match(row_subtitle(dialog, "Amount Downloaded"), std::regex("[0-9]+\\.[0-9]{2} (B|KiB|MiB)")))
        << row_subtitle(dialog, "Amount Downloaded");
    EXPECT_EQ(row_subtitle(dialog, "Amount Uploaded"), "0.00 B");
    EXPECT_EQ(row_subtitle(dialog, "Ratio"), "0.0");
    EXPECT_TRUE(row_value(dialog, "Seeding Speed").ends_with("B/s"));
    EXPECT_EQ(row_value(dialog, "Type"), "Torrent");
    EXPECT_TRUE(spin_until([&] { return columns_equalized(view); }));
    EXPECT_EQ(win().details().peers_added_counter, 2);

    // Closed: the worker ends after its pass; the cache stays.
    adw_dialog_close(dialog);
    ASSERT_TRUE(dialog_gone());
    EXPECT_FALSE(win().details().download_details_dialog_shown);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(win().details().geolocation_worker_mutex);
        return !win().details().geolocation_worker_running;
    }));

    // Opened again: the counters start over and the known flag shows at the first refresh,
    // without asking the service again.
    win().details().peers_added_counter = 7;
    win().details().details_dialog_message_actionrow_added = true;
    click(row_of(task)->info_button);
    EXPECT_EQ(win().details().peers_added_counter, 0);
    EXPECT_FALSE(win().details().details_dialog_message_actionrow_added);
    dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }));
    ASSERT_TRUE(spin_until([&] {
        auto rows = peer_rows(dialog);
        return !rows.empty() && rows.front().ip == kGermanFlag + " 127.0.0.1";
    }, 3s));
    spin_for(600ms);
    EXPECT_EQ(lookups_of("127.0.0.1"), 1);

    // The dialog follows the window's size and equalizes its columns again.
    GtkWidget* window = GTK_WIDGET(harness->window());
    const int old_width = gtk_widget_get_width(window);
    gtk_window_set_default_size(harness->window(), old_width == 1100 ? 1000 : 1100, 940);
    // The window's own width may carry its decoration on top of the size asked for.
    ASSERT_TRUE(spin_until([&] {
        const int width = gtk_widget_get_width(window);
        return width != old_width && adw_dialog_get_content_width(dialog) == width &&
               adw_dialog_get_content_height(dialog) == gtk_widget_get_height(window);
    })) << gtk_widget_get_width(window) << " " << adw_dialog_get_content_width(dialog);
    view = column_view_of(dialog);
    EXPECT_TRUE(spin_until([&] { return columns_equalized(view); }));
    spin_for(300ms);
    screenshot("download-details");
    task->stop();
}

TEST_F(DownloadDetails, theWindowCanGoWhileTheGeolocationWorkerWaitsForASilentService) {
    SilentPort silent;  // every lookup runs into its time-out
    ::setenv("PLUMO_GEOLOCATION_BASE", silent.base().c_str(), 1);
    {
        std::lock_guard lock(win().details().ip_geolocation_mutex);
        win().details().ip_geolocation_cache["192.0.2.10"] = "";
    }
    auto task = on_download_clicked(win(), server.url("generate/20M/slow.bin?rate=100000"));
    ASSERT_NE(open_details(*task), nullptr);
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard lock(win().details().geolocation_worker_mutex);
        return win().details().geolocation_worker_running;
    }));
    spin_for(300ms);
    // The window and everything on it go while the worker's request is under way.
    task.reset();
    harness.reset();
    ::unsetenv("PLUMO_GEOLOCATION_BASE");
}

class TorrentDetailsWithoutLookups : public TorrentDetails {
protected:
    // The loopback geolocation service stays set up, so a lookup made in spite of this setting
    // would be seen and counted.
    void prepare_settings() override { write_config({{"torrent_peers_ip_lookup", "0"}}); }
};

TEST_F(TorrentDetailsWithoutLookups, showsABlankBeforeEachAddressAndAsksNobody) {
    SeededTorrent swarm("details-no-lookup.bin", 4 * 1024 * 1024, "-AR1370-");
    auto task = slow_torrent(swarm);
    ASSERT_TRUE(spin_until([&] { return !task->details().torrent_peers.empty(); }, 30s));

    AdwDialog* dialog = open_details(*task);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(spin_until([&] { return !peer_rows(dialog).empty(); }, 5s));
    spin_for(1200ms);
    EXPECT_EQ(peer_rows(dialog).front().ip, " 127.0.0.1");
    EXPECT_TRUE(peer_rows(dialog).front().client.starts_with("Aria2 ("));
    EXPECT_EQ(lookups_of("127.0.0.1"), 0);
    {
        std::lock_guard lock(win().details().geolocation_worker_mutex);
        EXPECT_FALSE(win().details().geolocation_worker_running);
    }
    task->stop();
}

}  // namespace
}  // namespace plumo::test

namespace plumo::test {
namespace {

const std::string kDisguised = "invoice\u202Efdp.exe";   // reads "invoiceexe.pdf"
const std::string kUndisguised = "invoicefdp.exe";

// The names of the files in `dir`.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DownloadDetails, aNameTheServerDisguisesShowsUndisguisedAndTheFileHasItWhenTheHeadAnswerTellsIt) {
    const struct {
        const char* path;
        // The engine's file: undisguised when the HEAD answer gave the name (the engine is
        // handed it), else as the server's GET named it.
        std::string on_disk;
    } cases[] = {
        {"disposition-utf8/invoice%E2%80%AEfdp.exe/generate/600K/x?rate=200000", kUndisguised},
        {"generate/600K/invoice%E2%80%AEfdp.exe?rate=200000", kUndisguised},
        {"disposition-utf8-get/invoice%E2%80%AEfdp.exe/generate/600K/x?rate=200000", kDisguised},
    };
    for (const auto& [path, on_disk] : cases) {
        SCOPED_TRACE(path);
        const std::string url = server.url(path);
        auto task = on_download_clicked(win(), url);
        RowProbe row = row_of(task);
        ASSERT_TRUE(spin_until([&] { return label_of(row->filename_label) == kUndisguised; }, 15s))
            << label_of(row->filename_label);
        // The record names the file, which a restart hands to the engine again.
        ASSERT_TRUE(spin_until([&] { return state_of(*task)["filename"] == on_disk; }, 15s));
        ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 30s));
        EXPECT_EQ(task->downloadname(), kUndisguised);
        EXPECT_EQ(task->filepath(), (downloads_dir() / on_disk).string());

        AdwDialog* dialog = open_details(*task);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(row_value(dialog, "File Name"), kUndisguised);
        adw_dialog_force_close(dialog);
        ASSERT_TRUE(dialog_gone());

        EXPECT_EQ(names_in(downloads_dir()), std::vector<std::string>{on_disk});
        EXPECT_EQ(read_file(downloads_dir() / on_disk).size(), 600u * 1024);
        click(row->stop_button);   // takes the completed row off the list, keeps the file
        fs::remove(downloads_dir() / on_disk);
    }
}

TEST_F(DownloadDetails, aTorrentWhoseNameIsDisguisedShowsItUndisguisedAndKeepsItsOwnFileName) {
    // The torrent's file keeps the torrent's name on disk: its peers and the engine's checks
    // go by it, and a renamed file could not be seeded or resumed.
    SeededTorrent swarm(kDisguised);
    auto task = torrent_task(swarm);
    RowProbe row = row_of(task);
    ASSERT_TRUE(spin_until([&] { return task->is_complete.load(); }, 90s)) << label_of(row->speed_label);
    EXPECT_TRUE(spin_until([&] { return label_of(row->filename_label) == kUndisguised; }))
        << label_of(row->filename_label);
    EXPECT_EQ(task->downloadname(), kUndisguised);
    EXPECT_EQ(task->filepath(), (downloads_dir() / kDisguised).string());
    EXPECT_EQ(read_file(downloads_dir() / kDisguised), swarm.payload_content());

    AdwDialog* dialog = open_details(*task);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(row_value(dialog, "File Name"), kUndisguised);
    spin_for(500ms);
    screenshot("disguised-torrent-name-details");
}

}  // namespace
}  // namespace plumo::test
