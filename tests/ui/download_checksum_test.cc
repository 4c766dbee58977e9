// The options of an address being added (the popover beside Download) and the checksum the
// user gives, in the real window with the real engine and the project's HTTP test server: a
// digest that matches ends in "Verified (SHA-256)", one that does not fails the row and keeps
// the whole file, Retry and the restore keep the checksum.
#include "download_test_support.h"
#include "expected_checksum.h"
#include "file_digest.h"
#include "http_test_server.h"
#include "state_file.h"
#include "window/add_options.h"
#include "window/main_window.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kContent(400000, 'r');

std::string sha256_of(const fs::path& file) {
    // If the file cannot be read, the failure is recorded here and the test goes on with whatever
    // hex holds.
    std::string hex;
    EXPECT_TRUE(file_digest(file, DigestAlgorithm::sha256, hex).ok()) << file;
    return hex;
}

class DownloadChecksum : public RegularDownload {
protected:
    void prepare() override {
        write_file(served / "release.iso", kContent);
        write_file(served / "other.iso", std::string(1000, 'o'));
        good_hex = sha256_of(served / "release.iso");
        // The wrong digest is a real SHA-256 of another file. It has the right length and form, so
        // the popover accepts it and only the comparison with the finished file can fail.
        bad_hex = sha256_of(served / "other.iso");
    }

    AddOptionsWidgets& options() { return *add_options_of(win().sidebar().add_options_button); }

    // Fills the popover as the user does and presses its Download button.
    std::shared_ptr<DownloadThread> download_with_options(const std::string& url, const std::string& name,
                                                          unsigned algorithm, const std::string& checksum,
                                                          const std::string& folder = "") {
        // The click is handled before it returns, so the number of rows tells the outcome at once:
        // unchanged means the popover refused the entries and null is returned, otherwise the new
        // download is the last one.
        const std::size_t before = win().downloads_snapshot().size();
        gtk_editable_set_text(url_entry(win()), url.c_str());
        gtk_menu_button_popup(options().button);
        gtk_editable_set_text(GTK_EDITABLE(options().file_name), name.c_str());
        gtk_editable_set_text(GTK_EDITABLE(options().folder), folder.c_str());
        // The algorithm is a position in the drop-down: the tests use 0 for "Automatic" and 1 for
        // SHA-256.
        gtk_drop_down_set_selected(options().algorithm, algorithm);
        gtk_editable_set_text(GTK_EDITABLE(options().checksum), checksum.c_str());
        click(options().download);
        if (win().downloads_snapshot().size() == before) return nullptr;
        return task_at(win(), win().downloads_snapshot().size() - 1);
    }

    // True for success and failure alike, so a test that waits on it stops at once when the wrong
    // one happens and its next check tells which it was.
    bool ended(const std::shared_ptr<DownloadThread>& task) {
        const PauseFace face = row_of(task)->pause_face;
        return face == PauseFace::open_file || face == PauseFace::retry;
    }

    std::string good_hex, bad_hex;
};

TEST_F(DownloadChecksum, aMatchingDigestEndsVerifiedUnderTheNameAndFolderGiven) {
    // The folder is made first because the popover refuses one that does not exist.
    const fs::path elsewhere = home_dir() / "Elsewhere";
    fs::create_directories(elsewhere);
    // A line pasted from a SHA256SUMS file, with "Automatic".
    auto task = download_with_options(server.url("release.iso"), "renamed.iso", 0,
                                      good_hex + "  release.iso", elsewhere.string());
    ASSERT_TRUE(task);
    // The address entry is emptied once the download is added; after a refusal it keeps its text.
    EXPECT_EQ(gtk_editable_get_text(url_entry(win())), std::string());
    // The pasted line is reduced to one form: 64 hex digits, two spaces and "release.iso" become
    // "sha-256=" and the digits. The algorithm follows from the digest alone, as "Automatic" was
    // selected.
    EXPECT_EQ(task->expected_checksum(), "sha-256=" + good_hex);
    ASSERT_TRUE(spin_until([&] { return ended(task); }, 30s));
    EXPECT_EQ(row_of(task)->pause_face, PauseFace::open_file);
    EXPECT_EQ(label_of(row_of(task)->speed_label), "Verified (SHA-256)");
    EXPECT_EQ(read_file(elsewhere / "renamed.iso"), kContent);
    // The folder given replaces the default one; no second copy may appear there.
    EXPECT_FALSE(fs::exists(downloads_dir() / "renamed.iso"));
    // aria2 keeps a control file beside an unfinished download. It has to be gone once the file is
    // complete.
    EXPECT_FALSE(fs::exists(elsewhere / "renamed.iso.aria2"));
}

TEST_F(DownloadChecksum, aDigestThatDoesNotMatchFailsTheRowKeepsTheFileAndRetryChecksAgain) {
    // An empty name leaves the served name, so the file arrives as release.iso, and an empty
    // folder means the default one.
    auto task = download_with_options(server.url("release.iso"), "", 1, bad_hex);
    ASSERT_TRUE(task);
    ASSERT_TRUE(spin_until([&] { return ended(task); }, 30s));
    EXPECT_EQ(row_of(task)->pause_face, PauseFace::retry);
    // Retry and the error style belong together: the row must look failed, though every byte has
    // arrived.
    EXPECT_TRUE(has_class(row_of(task)->progress_bar, "error"));
    const std::string shown = label_of(row_of(task)->speed_label);
    EXPECT_NE(shown.find("The file doesn't match its checksum"), std::string::npos) << shown;
    // Nothing is deleted without asking: the whole file stays under its name.
    EXPECT_EQ(read_file(downloads_dir() / "release.iso"), kContent);
    // The record keeps the checksum for the next start.
    const Json record = state_of(*task);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.value("checksum", ""), "sha-256=" + bad_hex);

    // The pause button shows Retry at this point, so clicking it starts the download again.
    click(row_of(task)->pause_button);
    std::shared_ptr<DownloadThread> retried;
    ASSERT_TRUE(spin_until([&] {
        retried = task_at(win(), 0);
        // Retry puts a new DownloadThread in the place of the old one, so the test waits for a
        // different object at the same index.
        return retried && retried != task;
    }, 10s));
    EXPECT_EQ(retried->expected_checksum(), "sha-256=" + bad_hex);
    ASSERT_TRUE(spin_until([&] { return ended(retried); }, 30s));
    // The served file has not changed, so the second attempt must fail in the same way; a success
    // would mean that the checksum was lost on the way.
    EXPECT_EQ(row_of(retried)->pause_face, PauseFace::retry);
    EXPECT_EQ(read_file(downloads_dir() / "release.iso"), kContent);

    // Pictures are taken only when the variable names a folder. They need an X display, xwd and
    // ImageMagick's convert, which a normal run does not.
    if (const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR")) {
        auto verified = download_with_options(server.url("release.iso"), "verified.iso", 1, good_hex);
        ASSERT_TRUE(verified);
        ASSERT_TRUE(spin_until([&] { return ended(verified); }, 30s));
        gtk_window_set_default_size(harness->window(), 900, 420);
        spin_for(900ms);
        const std::string command = "xwd -root -silent | convert xwd:- -crop 900x420+0+0 '" +
                                    std::string(folder) + "/checksum-rows.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST_F(DownloadChecksum, thePopoverRefusesWhatCannotBeUsedAndAddsNothing) {
    // Each case spoils one field and leaves the others usable, so a refusal can only come from
    // that field. For instance 40 hex digits are a well-formed digest, but SHA-256 has 64.
    const struct {
        const char* what;
        std::string name;
        unsigned algorithm;
        std::string checksum;
        std::string folder;
    } cases[] = {
        {"a digest of the wrong length for SHA-256", "", 1, std::string(40, 'a'), ""},
        {"a SHA-512 line for SHA-256", "", 1, std::string(128, 'b') + "  release.iso", ""},
        {"no digest at all", "", 0, "not a digest", ""},
        {"a name with a folder in it", "../escape.iso", 0, "", ""},
        {"a relative folder", "", 0, "", "Downloads"},
        {"Plumo's own folder", "", 0, "", (home_dir() / ".plumo").string()},
        {"a folder that does not exist", "", 0, "", "/nonexistent/folder"},
    };
    for (const auto& c : cases) {
        // Null means that no row was added by the click.
        EXPECT_FALSE(download_with_options(server.url("release.iso"), c.name, c.algorithm, c.checksum, c.folder))
            << c.what;
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(options().problem))) << c.what;
        // The address stays for another try.
        EXPECT_EQ(gtk_editable_get_text(url_entry(win())), server.url("release.iso")) << c.what;
    }
    EXPECT_TRUE(win().downloads_snapshot().empty());

    if (const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR")) {
        gtk_window_set_default_size(harness->window(), 900, 560);
        gtk_editable_set_text(GTK_EDITABLE(options().file_name), "release.iso");
        gtk_editable_set_text(GTK_EDITABLE(options().folder), "");
        gtk_drop_down_set_selected(options().algorithm, 0);
        gtk_editable_set_text(GTK_EDITABLE(options().checksum), (good_hex + "  release.iso").c_str());
        gtk_widget_set_visible(GTK_WIDGET(options().problem), FALSE);
        gtk_window_present(harness->window());
        spin_for(300ms);
        // An autohide popover grabs input and closes when it loses it, so it is switched off
        // before the popover opens again and stays up until the picture is taken.
        gtk_popover_set_autohide(options().popover, FALSE);
        gtk_popover_popup(options().popover);
        spin_for(1500ms);
        const std::string command = "xwd -root -silent | convert xwd:- -crop 900x560+0+0 '" +
                                    std::string(folder) + "/download-options.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
}

TEST_F(DownloadChecksum, enterInTheAddressEntryStillDownloadsAtOnceWithTheDefaults) {
    // A wrong digest is left in the popover on purpose. If Enter used it, the row would end in
    // failure instead of "Download complete."
    gtk_editable_set_text(GTK_EDITABLE(options().checksum), bad_hex.c_str());
    gtk_editable_set_text(url_entry(win()), server.url("release.iso").c_str());
    g_signal_emit_by_name(win().sidebar().url_entry, "activate");
    auto task = task_at(win(), 0);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->expected_checksum(), "");
    ASSERT_TRUE(spin_until([&] { return ended(task); }, 30s));
    EXPECT_EQ(label_of(row_of(task)->speed_label), "Download complete.");
}

// --- the digest of a finished file in its details ---

std::string sha256sum_of(const fs::path& file) {
    // The expected digest comes from the system's own sha256sum, so the program's digest code is
    // not checked against itself. The path is quoted for the shell.
    const std::string command = "sha256sum '" + file.string() + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    // The output is the digest, two spaces and the name, so the text before the first space is the
    // digest. If the command could not run, the result is empty and the comparison in the test
    // fails.
    return out.substr(0, out.find(' '));
}

GtkButton* button_labelled(GtkWidget* root, const std::string& text) {
    for (GtkButton* button : descendants<GtkButton>(root, GTK_TYPE_BUTTON)) {
        // Buttons with only an icon have no label and give null, which must not be compared with a
        // std::string.
        const char* label = gtk_button_get_label(button);
        if (label && text == label) return button;
    }
    return nullptr;
}

bool is_hex_digest(const std::string& text) {
    // Uppercase digits are not accepted: the details must show the digest in the same form as
    // sha256sum prints it.
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(DownloadChecksum, theDetailsOfAFinishedFileComputeItsSha256AndCopyIt) {
    write_file(served / "big.bin", generated_content(8 * 1024 * 1024));
    auto task = on_download_clicked(win(), server.url("big.bin"));
    ASSERT_TRUE(spin_until([&] { return ended(task); }, 60s));
    ASSERT_EQ(row_of(task)->pause_face, PauseFace::open_file);

    if (std::getenv("PLUMO_SCREENSHOT_DIR")) {
        gtk_window_set_default_size(harness->window(), 900, 1000);
        spin_for(300ms);
    }
    click(row_of(task)->info_button);
    AdwDialog* dialog = nullptr;
    // The assignment inside the condition keeps the dialog that ended the wait.
    ASSERT_TRUE(spin_until([&] { return (dialog = harness->visible_dialog()) != nullptr; }));
    GtkButton* compute = button_labelled(GTK_WIDGET(dialog), "Compute SHA-256");
    ASSERT_TRUE(compute);
    click(compute);
    std::vector<GtkLabel*> labels;
    std::string shown;
    ASSERT_TRUE(spin_until([&] {
        // The labels are collected anew on each turn, so the digest is found whether the dialog
        // fills an existing label or adds one. It is recognized by its form, 64 hex digits, not by
        // its place.
        for (GtkLabel* label : descendants<GtkLabel>(GTK_WIDGET(dialog), GTK_TYPE_LABEL)) {
            if (is_hex_digest(gtk_label_get_text(label))) shown = gtk_label_get_text(label);
        }
        return !shown.empty();
    }, 30s));
    EXPECT_EQ(shown, sha256sum_of(downloads_dir() / "big.bin"));
    // The button has done its work and gives way to the digest and its Copy button.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(compute)));

    GtkButton* copy = nullptr;
    for (GtkButton* button : descendants<GtkButton>(GTK_WIDGET(dialog), GTK_TYPE_BUTTON)) {
        const char* tip = gtk_widget_get_tooltip_text(GTK_WIDGET(button));
        if (tip && std::string(tip) == "Copy") copy = button;
    }
    ASSERT_TRUE(copy);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(copy)));
    click(copy);
    GdkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(copy));
    std::string copied;
    bool answered = false;
    // The C callback receives a single pointer, so the text and the flag travel together in this
    // struct. They are locals of the test, and the wait below keeps them alive while the answer is
    // pending.
    struct Read { std::string* text; bool* done; } read{&copied, &answered};
    // The clipboard answers through the main loop, so the result is there only after it has
    // turned. The plus sign turns the lambda, which captures nothing, into the plain function
    // pointer GDK expects.
    gdk_clipboard_read_text_async(clipboard, nullptr, +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<Read*>(data);
        // The text is a new string that the caller must free, or null when the read failed; g_free
        // accepts both.
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        if (text) *read->text = text;
        g_free(text);
        *read->done = true;
    }, &read);
    ASSERT_TRUE(spin_until([&] { return answered; }, 5s));
    EXPECT_EQ(copied, shown);

    if (const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR")) {
        spin_for(600ms);
        const std::string command = "xwd -root -silent | convert xwd:- -crop 900x1000+0+0 '" +
                                    std::string(folder) + "/details-digest.png'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    adw_dialog_force_close(dialog);
}

// --- the checksum list the server publishes beside the file ---

std::vector<std::string> requested_paths(const HttpTestServer& server) {
    // Read from the server's own record, so it shows what was really sent over HTTP and not what
    // the program believes it asked for.
    std::vector<std::string> paths;
    for (const auto& request : server.requests()) paths.push_back(request["path"].get<std::string>());
    return paths;
}

bool was_requested(const HttpTestServer& server, const std::string& path) {
    const auto paths = requested_paths(server);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST_F(DownloadChecksum, aServedSha256sumsIsFoundAndTheFinishedFileVerifiedAgainstIt) {
    write_file(served / "files" / "release.iso", kContent);
    // The line for other.iso comes first with the wrong digest, so taking the first line would
    // fail. The star before release.iso is the binary mark of sha256sum and must not be read as
    // part of the name.
    write_file(served / "files" / "SHA256SUMS", bad_hex + "  other.iso\n" + good_hex + " *release.iso\n");
    auto task = on_download_clicked(win(), server.url("files/release.iso"));
    // Waits for the label and not for ended(), which looks only at the button and would also
    // accept a finished row that has not been verified yet.
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(task)->speed_label) == "Verified (SHA-256)"; }, 30s))
        << label_of(row_of(task)->speed_label);
    EXPECT_EQ(row_of(task)->pause_face, PauseFace::open_file);
    EXPECT_TRUE(was_requested(server, "/files/SHA256SUMS"));
    // The folder-wide list named the file: nothing else was asked for.
    EXPECT_FALSE(was_requested(server, "/files/SHA512SUMS"));
}

TEST_F(DownloadChecksum, aFileThatDoesNotMatchItsServersListIsShownSoAndKept) {
    write_file(served / "files" / "release.iso", kContent);
    write_file(served / "files" / "SHA256SUMS", bad_hex + "  release.iso\n");
    auto task = on_download_clicked(win(), server.url("files/release.iso"));
    const std::string expected = "The file doesn't match the SHA-256 its server publishes";
    ASSERT_TRUE(spin_until([&] { return label_of(row_of(task)->speed_label) == expected; }, 30s))
        << label_of(row_of(task)->speed_label);
    EXPECT_TRUE(has_class(row_of(task)->progress_bar, "error"));
    // The same sentence goes to the details, so the row and the dialog cannot tell different
    // stories.
    EXPECT_EQ(task->details().message, expected);
    EXPECT_EQ(read_file(downloads_dir() / "release.iso"), kContent);
}

TEST_F(DownloadChecksum, aListThatNamesAnotherFileLeavesTheDownloadCompleteAfterAskingEachCandidate) {
    write_file(served / "files" / "release.iso", kContent);
    write_file(served / "files" / "SHA256SUMS", bad_hex + "  other.iso\n");
    auto task = on_download_clicked(win(), server.url("files/release.iso"));
    // A request for MD5SUMS shows that the search went on after SHA256SUMS was found but did not
    // name the file. The short spin then leaves time for a wrong verdict to reach the row.
    ASSERT_TRUE(spin_until([&] { return was_requested(server, "/files/MD5SUMS"); }, 30s));
    spin_for(500ms);
    EXPECT_EQ(label_of(row_of(task)->speed_label), "Download complete.");
    EXPECT_FALSE(has_class(row_of(task)->progress_bar, "error"));
}

TEST_F(DownloadChecksum, withThePreferenceOffNoListIsAskedFor) {
    win().appconf().set("published_sums_check", "0");
    write_file(served / "files" / "release.iso", kContent);
    // The list is present and correct, so with the check on this download would end as "Verified
    // (SHA-256)". The label below therefore proves that the preference was obeyed.
    write_file(served / "files" / "SHA256SUMS", good_hex + "  release.iso\n");
    auto task = on_download_clicked(win(), server.url("files/release.iso"));
    ASSERT_TRUE(spin_until([&] { return ended(task); }, 30s));
    // A list would be asked for after the file is complete, so the test waits a little longer
    // before it reads the requests.
    spin_for(1500ms);
    EXPECT_EQ(label_of(row_of(task)->speed_label), "Download complete.");
    for (const std::string& path : requested_paths(server)) EXPECT_EQ(path, "/files/release.iso");
}

// The last run left an unfinished download with a checksum.
class RestoredChecksum : public DownloadChecksum {
protected:
    void prepare() override {
        // The base class goes first: it writes the served file and computes good_hex, which the
        // record below needs.
        DownloadChecksum::prepare();
        StateRecord record;
        record.gid = "00000000000000c1";
        record.url = server.url("release.iso");
        record.dir = downloads_dir().string();
        record.checksum = "sha-256=" + good_hex;
        // The file's name is built from the same gid, type and address as its content, so the two
        // agree when the program looks for unfinished downloads.
        leave_state_file(state_file_name(record.gid, record.type, record.url), state_file_text(record));
    }
};

TEST_F(RestoredChecksum, aRestoredDownloadIsCheckedAgainstItsKeptChecksum) {
    std::shared_ptr<DownloadThread> task;
    // Nothing is clicked here: the row has to come from the state file alone.
    ASSERT_TRUE(spin_until([&] { return (task = task_at(win(), 0)) != nullptr; }, 10s));
    EXPECT_EQ(task->expected_checksum(), "sha-256=" + good_hex);
    ASSERT_TRUE(spin_until([&] { return ended(task); }, 30s));
    EXPECT_EQ(label_of(row_of(task)->speed_label), "Verified (SHA-256)");
}

}  // namespace
}  // namespace plumo::test
