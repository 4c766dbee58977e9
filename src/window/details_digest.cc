/*
 * Gives each finished file of a download a row whose button computes its SHA-256 digest in the
 * background. finished_files_of picks the files, build_digest_group makes the group and its rows,
 * and a click runs start_digest, whose worker posts percentages to the row's label and ends by
 * showing the digest or the reason it failed. All rows of a dialog share one cancel flag, set when
 * the dialog closes or the worker is told to stop.
 */
#include "window/details_digest.h"

#include "digest_algorithm.h"
#include "download/thread.h"
#include "file_digest.h"
#include "placeholder_text.h"
#include "stringstorage.h"
#include "text_escape.h"
#include "undisguised_name.h"
#include "window/main_window.h"

#include <atomic>
#include <string>

namespace plumo {

// Texts go through Plumo's own lookup (the Windows entry installs a catalogue of its own).
using stringstorage::gettext;
namespace {

namespace fs = std::filesystem;

// What a worker reports back: the percentage read, or the end.
struct DigestOutcome {
    bool ok = false;
    std::string hex;
    // Filled only when `ok` is false; it becomes the {reason} in the row's text.
    std::string failure;
};

std::string percent_text(std::uint64_t done, std::uint64_t total) {
    // Rounds down: 1 of 3 bytes gives 33. An empty file has a total of 0 and counts as 100, which
    // also avoids dividing by zero.
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    std::string text = gettext("Computing… {number}%");
    text = with_placeholder(std::move(text), "{number}", std::to_string(percent));
    return text;
}

void start_digest(MainWindow& win, const std::shared_ptr<DigestRow>& row,
                  const std::shared_ptr<std::atomic<bool>>& cancel) {
    // Keeps a second click from starting another read of the same file; only a failed read makes
    // the button usable again.
    gtk_widget_set_sensitive(GTK_WIDGET(row->compute), FALSE);
    // The pair 0 of 1 gives 0%, where 0 of 0 would give 100%.
    gtk_label_set_text(row->digest, percent_text(0, 1).c_str());
    // The labels stay valid for the worker's posts even when the dialog has gone.
    auto label = GObjectPtr<GtkLabel>::retain(row->digest);
    WindowRef ref = win.ref();
    win.ref().run_in_background(
        [file = row->file, cancel, ref, label](std::stop_token stop) {
            // file_digest is given the cancel flag and not the stop token, so a stop request is
            // passed on to the flag. Since the rows share it, this cancels every read of the
            // dialog.
            std::stop_callback window_going(stop, [cancel] { *cancel = true; });
            int shown_percent = 0;
            DigestOutcome outcome;
            Status read = file_digest(
                file, DigestAlgorithm::sha256, outcome.hex,
                [&](std::uint64_t done, std::uint64_t total) {
                    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
                    // Reading reports far more often than the percentage changes. Posting only on
                    // a change limits a steady read to about a hundred posts, and starting from 0
                    // skips the 0% already shown.
                    if (percent == shown_percent) return;
                    shown_percent = percent;
                    // The text is made on the worker, while the label is changed only in the
                    // posted call.
                    ref.post([label, text = percent_text(done, total)](MainWindow&) {
                        gtk_label_set_text(label.get(), text.c_str());
                    });
                },
                cancel.get());
            outcome.ok = read.ok();
            if (!read.ok()) outcome.failure = read.message();
            return outcome;
        },
        [row, label](MainWindow&, DigestOutcome outcome) {
            // The reason replaces the percentage, and the button is enabled again so the user can
            // retry.
            if (!outcome.ok) {
                std::string text = gettext("Couldn't read the file: {reason}");
                text = with_placeholder(std::move(text), "{reason}", outcome.failure);
                gtk_label_set_text(label.get(), text.c_str());
                gtk_widget_set_sensitive(GTK_WIDGET(row->compute), TRUE);
                return;
            }
            // The label now holds the bare digest, which is what the copy button reads. The
            // compute button gives way to it, as the result is final.
            gtk_label_set_text(label.get(), outcome.hex.c_str());
            gtk_widget_set_visible(GTK_WIDGET(row->compute), FALSE);
            gtk_widget_set_visible(GTK_WIDGET(row->copy), TRUE);
        });
}

// Adds two rows per file to the group: the name with its buttons, then a line of its own for the
// digest. The returned DigestRow is kept alive by the group's `rows`, as the button handlers hold
// it weakly.
std::shared_ptr<DigestRow> build_row(MainWindow& win, AdwPreferencesGroup* group, const fs::path& file,
                                     const std::shared_ptr<std::atomic<bool>>& cancel) {
    auto row = std::make_shared<DigestRow>();
    row->file = file;
    row->row = ADW_ACTION_ROW(adw_action_row_new());
    // A name from outside, shown as it reads.
    const std::string name = without_terminal_escapes(undisguised_name(file.filename().string()));
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row->row), name.c_str());
    // File names may contain & or <, which must show as they are and not be read as markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row->row), FALSE);

    row->digest = GTK_LABEL(gtk_label_new(gettext("SHA-256 not computed yet")));
    gtk_label_set_selectable(row->digest, TRUE);
    gtk_label_set_wrap(row->digest, TRUE);
    // A digest has no spaces to break at, so the label may wrap between any two characters.
    gtk_label_set_wrap_mode(row->digest, PANGO_WRAP_CHAR);
    gtk_label_set_xalign(row->digest, 0);
    gtk_widget_add_css_class(GTK_WIDGET(row->digest), "monospace");
    gtk_widget_add_css_class(GTK_WIDGET(row->digest), "dim-label");
    gtk_widget_set_margin_bottom(GTK_WIDGET(row->digest), 6);
    // The digest under the name, where a long one has room.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(row->digest));

    row->compute = GTK_BUTTON(gtk_button_new_with_label(gettext("Compute SHA-256")));
    gtk_widget_set_valign(GTK_WIDGET(row->compute), GTK_ALIGN_CENTER);
    row->copy = GTK_BUTTON(gtk_button_new_from_icon_name("edit-copy-symbolic"));
    gtk_widget_set_tooltip_text(GTK_WIDGET(row->copy), gettext("Copy"));
    gtk_widget_set_valign(GTK_WIDGET(row->copy), GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(GTK_WIDGET(row->copy), "flat");
    // Hidden until start_digest succeeds; before that the label holds a hint or a percentage, not
    // a digest.
    gtk_widget_set_visible(GTK_WIDGET(row->copy), FALSE);
    adw_action_row_add_suffix(row->row, GTK_WIDGET(row->compute));
    adw_action_row_add_suffix(row->row, GTK_WIDGET(row->copy));
    adw_preferences_group_add(group, GTK_WIDGET(row->row));

    GtkWidget* digest_line = GTK_WIDGET(adw_action_row_new());
    adw_action_row_add_prefix(ADW_ACTION_ROW(digest_line), box);
    gtk_widget_set_hexpand(box, TRUE);
    adw_preferences_group_add(group, digest_line);

    // `cancel` is captured strongly, so the flag exists for as long as a click can start a read.
    win.ref().connect(row->compute, "clicked", [weak = std::weak_ptr<DigestRow>(row), cancel](MainWindow& win, GtkButton*) {
        if (auto row = weak.lock()) start_digest(win, row, cancel);
    });
    win.ref().connect(row->copy, "clicked", [weak = std::weak_ptr<DigestRow>(row)](MainWindow&, GtkButton* button) {
        auto row = weak.lock();
        if (!row) return;
        gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(button)), gtk_label_get_text(row->digest));
    });
    return row;
}

}  // namespace

std::vector<fs::path> finished_files_of(const DownloadThread& task) {
    std::vector<fs::path> files;
    // An unfinished download, or one of another mode, gives an empty list, and build_digest_group
    // then makes no group.
    if (!task.is_complete || task.mode != "regular") return files;
    auto download = task.engine_download();
    if (download && download->is_torrent()) {
        for (const EngineFile& file : download->files()) {
            // Files the user left out of the torrent are skipped, as are those without a path.
            if (file.selected && !file.path.empty()) files.emplace_back(file.path);
        }
        return files;
    }
    // Anything that is not a torrent has at most one file, and none while the task has no path.
    if (std::optional<std::string> path = task.filepath()) files.emplace_back(*path);
    return files;
}

std::shared_ptr<DigestGroup> build_digest_group(MainWindow& win, AdwDialog* dialog, const std::vector<fs::path>& files) {
    // The null result tells arrange_groups to leave the digest group off the page.
    if (files.empty()) return nullptr;
    auto digests = std::make_shared<DigestGroup>();
    digests->group = GObjectPtr<AdwPreferencesGroup>::take_floating(ADW_PREFERENCES_GROUP(adw_preferences_group_new()));
    adw_preferences_group_set_title(digests->group.get(), gettext("File Digest"));
    // Set when the dialog closes: a file still being read is left.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The handler's data is a heap copy of the shared pointer, hence the double dereference to
    // reach the flag. The copy is deleted with the handler, while running workers keep the flag
    // alive through their own.
    g_signal_connect_data(dialog, "closed", G_CALLBACK(+[](AdwDialog*, gpointer data) {
                              **static_cast<std::shared_ptr<std::atomic<bool>>*>(data) = true;
                          }),
                          new std::shared_ptr<std::atomic<bool>>(cancel),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); },
                          GConnectFlags(0));
    for (const fs::path& file : files) digests->rows.push_back(build_row(win, digests->group.get(), file, cancel));
    return digests;
}

}  // namespace plumo
