/*
 * Builds the popover that holds the options for one address, and turns what was typed there into a
 * DownloadRequest. build_add_options_button creates the record of widgets, hangs it on the menu
 * button and wires the signal handlers to it. Download, or Enter in a text field, runs
 * on_options_download, which checks the address and the fields in turn and stops at the first
 * refusal, with the reason shown in the popover. When all pass, it clears the form, closes the
 * popover and hands the request to on_download_clicked. checksum_option_from_input works on plain
 * values and touches no widget.
 */
#include "window/add_options.h"

#include "contained_path.h"
#include "digest_algorithm.h"
#include "expected_checksum.h"
#include "gobject_ptr.h"
#include "own_folder.h"
#include "stringstorage.h"
#include "window/actionrow.h"
#include "window/main_window.h"
#include "writable_folder.h"

#include <array>
#include <filesystem>

namespace plumo {

// Texts go through Plumo's own lookup (the Windows entry installs a catalogue of its own).
using stringstorage::gettext;
namespace {

// The record is stored and looked up under this one key, so build_add_options_button and
// add_options_of must both use it.
constexpr const char* kRecordKey = "plumo-add-options";

// The drop-down's algorithms after "Automatic", in its order.
constexpr std::array<DigestAlgorithm, 4> kAlgorithms = {DigestAlgorithm::sha256, DigestAlgorithm::sha512,
                                                        DigestAlgorithm::sha1, DigestAlgorithm::md5};

// Returns a copy: GTK owns the text it hands out, and that text goes away when the entry changes.
std::string text_of(GtkEntry* entry) { return gtk_editable_get_text(GTK_EDITABLE(entry)); }

// Cuts spaces, tabs and line ends from both ends; blanks inside stay. Text of blanks alone is
// emptied by the first loop and comes back as "", which callers take as "not given".
std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    return text.substr(first);
}

// The label stays up until another problem replaces its text or clear_fields hides it after a
// Download that passed.
void show_problem(AddOptionsWidgets& options, const std::string& text) {
    gtk_label_set_text(options.problem, text.c_str());
    gtk_widget_set_visible(GTK_WIDGET(options.problem), TRUE);
}

// The folder typed, or the configured one when none is; refused with the reason shown.
std::optional<std::string> chosen_folder(MainWindow& win, AddOptionsWidgets& options) {
    std::string folder = trimmed(text_of(options.folder));
    if (folder.empty()) return win.appconf().text("download_directory");
    // A relative path would depend on the directory the process happens to run in, so it is
    // refused before the disk is looked at.
    if (!std::filesystem::path(folder).is_absolute()) {
        show_problem(options, gettext("The folder must be a full path, such as /home/you/Downloads."));
        return std::nullopt;
    }
    // The own-folder test comes first, because such a folder may well be writable and would pass
    // the other check. Both outcomes are a Status, so they share one way of showing the reason.
    Status writable = is_within_own_folder(folder, win.appdir())
                          ? Status::failure(gettext("Plumo keeps its own files there"))
                          : check_writable_folder(folder);
    if (!writable.ok()) {
        show_problem(options, unwritable_folder_text(folder, writable.message(), gettext));
        return std::nullopt;
    }
    return folder;
}

// Puts the form back to its defaults: empty texts, "Automatic" at position 0, no speed limit and
// no problem shown.
void clear_fields(AddOptionsWidgets& options) {
    for (GtkEntry* entry : {options.file_name, options.folder, options.checksum}) {
        gtk_editable_set_text(GTK_EDITABLE(entry), "");
    }
    gtk_drop_down_set_selected(options.algorithm, 0);
    adw_spin_row_set_value(options.speed_limit.value, 0);
    gtk_widget_set_visible(GTK_WIDGET(options.problem), FALSE);
}

// Nothing is cleared or closed until every check has passed, so a refusal leaves what the user
// typed in place to be corrected.
void on_options_download(MainWindow& win, AddOptionsWidgets& options) {
    // A copy of the address, which must outlast the clearing of the entry further down.
    const std::string url = gtk_editable_get_text(options.url_entry);
    if (url.empty()) {
        show_problem(options, gettext("Type or paste an address first."));
        return;
    }
    DownloadRequest request;
    request.downloadname = trimmed(text_of(options.file_name));
    // An empty name skips the check, since it means that the name is decided elsewhere.
    if (!request.downloadname.empty() && !is_plain_file_name(request.downloadname)) {
        show_problem(options, gettext("A file name can't contain “/”."));
        return;
    }
    std::optional<std::string> folder = chosen_folder(win, options);
    // chosen_folder has already shown the reason.
    if (!folder) return;
    request.dir = std::move(*folder);
    std::optional<std::string> checksum =
        checksum_option_from_input(gtk_drop_down_get_selected(options.algorithm), text_of(options.checksum));
    // Absent means refused. An empty string is a valid answer here: no checksum was asked for.
    if (!checksum) {
        show_problem(options, gettext("The checksum is not a digest of that kind."));
        return;
    }
    request.checksum = std::move(*checksum);
    request.limits.download = options.speed_limit.bytes();
    gtk_editable_set_text(options.url_entry, "");
    clear_fields(options);
    gtk_popover_popdown(options.popover);
    on_download_clicked(win, url, std::move(request));
}

void on_folder_chosen(MainWindow&, GtkEntry* folder_entry, GObject* source, GAsyncResult* result) {
    GErrorSlot error;
    auto folder = GObjectPtr<GFile>::adopt(
        gtk_file_dialog_select_folder_finish(GTK_FILE_DIALOG(source), result, error.out()));
    // Null when the dialog was dismissed or failed; the entry then keeps its text.
    if (!folder) return;
    GCharPtr path(g_file_get_path(folder.get()));
    // A location without a local path gives null, and the entry is left as it was.
    if (path) gtk_editable_set_text(GTK_EDITABLE(folder_entry), path.get());
}

GtkWidget* caption(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_add_css_class(label, "caption-heading");
    return label;
}

GtkEntry* field(const char* placeholder) {
    GtkEntry* entry = GTK_ENTRY(gtk_entry_new());
    gtk_entry_set_placeholder_text(entry, placeholder);
    // Enter in the field activates the popover's default widget, which build_add_options_button
    // sets to the Download button.
    gtk_entry_set_activates_default(entry, TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(entry), TRUE);
    return entry;
}

// Fills in the widget pointers of `options` on the way. The record does not own those widgets:
// their containers do.
GtkWidget* build_popover_content(MainWindow& win, AddOptionsWidgets& options) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_size_request(box, 320, -1);
    // The four margin setters have the same signature, so the loop runs over the functions
    // themselves.
    for (auto margin : {gtk_widget_set_margin_top, gtk_widget_set_margin_bottom, gtk_widget_set_margin_start,
                        gtk_widget_set_margin_end}) {
        margin(box, 6);
    }

    gtk_box_append(GTK_BOX(box), caption(gettext("File Name")));
    options.file_name = field(gettext("As the server names it"));
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(options.file_name));

    gtk_box_append(GTK_BOX(box), caption(gettext("Folder")));
    GtkWidget* folder_line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    // The placeholder shows which folder an empty field stands for; the popover's "show" handler
    // brings it up to date.
    options.folder = field(win.appconf().text("download_directory").c_str());
    gtk_box_append(GTK_BOX(folder_line), GTK_WIDGET(options.folder));
    options.choose_folder = GTK_BUTTON(gtk_button_new_from_icon_name("folder-open-symbolic"));
    gtk_widget_set_tooltip_text(GTK_WIDGET(options.choose_folder), gettext("Choose Folder"));
    gtk_box_append(GTK_BOX(folder_line), GTK_WIDGET(options.choose_folder));
    gtk_box_append(GTK_BOX(box), folder_line);

    options.speed_limit = limit_row(gettext("Download Limit"), 0);
    GtkWidget* limit_list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(limit_list), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(limit_list, "boxed-list");
    gtk_widget_set_margin_top(limit_list, 4);
    gtk_widget_set_margin_bottom(limit_list, 4);
    gtk_list_box_append(GTK_LIST_BOX(limit_list), GTK_WIDGET(options.speed_limit.value));
    gtk_box_append(GTK_BOX(box), limit_list);

    gtk_box_append(GTK_BOX(box), caption(gettext("Expected Checksum")));
    // The order must match kAlgorithms, shifted by one for "Automatic": position 1, "SHA-256", is
    // kAlgorithms[0]. GTK needs the closing null to find the end.
    const char* algorithms[] = {gettext("Automatic"), "SHA-256", "SHA-512", "SHA-1", "MD5", nullptr};
    options.algorithm = GTK_DROP_DOWN(gtk_drop_down_new_from_strings(algorithms));
    gtk_widget_set_tooltip_text(GTK_WIDGET(options.algorithm), gettext("Algorithm"));
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(options.algorithm));
    options.checksum = field(gettext("Digest, or a line of a SHA256SUMS file"));
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(options.checksum));

    options.problem = GTK_LABEL(gtk_label_new(nullptr));
    gtk_label_set_wrap(options.problem, TRUE);
    gtk_label_set_xalign(options.problem, 0);
    gtk_widget_add_css_class(GTK_WIDGET(options.problem), "error");
    gtk_widget_set_visible(GTK_WIDGET(options.problem), FALSE);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(options.problem));

    options.download = GTK_BUTTON(gtk_button_new_with_label(gettext("Download")));
    gtk_widget_add_css_class(GTK_WIDGET(options.download), "suggested-action");
    gtk_widget_set_margin_top(GTK_WIDGET(options.download), 6);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(options.download));
    return box;
}

}  // namespace

// Blank input gives "" whatever the algorithm. With position 2, kAlgorithms[1] makes SHA-512 the
// wanted algorithm: the value is tried as a bare digest, then as a pasted line.
std::optional<std::string> checksum_option_from_input(unsigned algorithm, const std::string& value) {
    const std::string given = trimmed(value);
    if (given.empty()) return std::string();
    std::optional<ExpectedChecksum> checksum;
    // Position 0 is "Automatic". A position past the table, such as GTK's value for no selection,
    // is treated the same way, which keeps the index below in range.
    if (algorithm == 0 || algorithm > kAlgorithms.size()) {
        checksum = checksum_from_pasted(given);
    } else {
        const DigestAlgorithm wanted = kAlgorithms[algorithm - 1];
        checksum = checksum_from_fields(engine_algorithm_name(wanted), given);
        // A pasted line of a list of that algorithm.
        if (!checksum) checksum = checksum_from_pasted(given);
        // A pasted line can turn out to be of another algorithm than the one chosen. With SHA-1
        // chosen, a line recognised as SHA-256 is refused rather than silently used.
        if (checksum && checksum->algorithm != wanted) checksum.reset();
    }
    if (!checksum) return std::nullopt;
    return engine_checksum_option(*checksum);
}

// Null for a button that carries no such record.
AddOptionsWidgets* add_options_of(GtkMenuButton* button) {
    return static_cast<AddOptionsWidgets*>(g_object_get_data(G_OBJECT(button), kRecordKey));
}

GtkMenuButton* build_add_options_button(MainWindow& win, GtkEditable* url_entry) {
    auto* options = new AddOptionsWidgets;
    options->url_entry = url_entry;
    options->button = GTK_MENU_BUTTON(gtk_menu_button_new());
    // From here on the button owns the record and deletes it with its own data. The handlers below
    // hold the bare pointer, so nothing else may free it.
    g_object_set_data_full(G_OBJECT(options->button), kRecordKey, options,
                           [](gpointer data) { delete static_cast<AddOptionsWidgets*>(data); });
    gtk_menu_button_set_icon_name(options->button, "view-more-symbolic");
    gtk_widget_set_tooltip_text(GTK_WIDGET(options->button), gettext("Download Options"));
    gtk_widget_add_css_class(GTK_WIDGET(options->button), "suggested-action");

    options->popover = GTK_POPOVER(gtk_popover_new());
    // Must come before the default widget is set, because building the content is what creates
    // options->download.
    gtk_popover_set_child(options->popover, build_popover_content(win, *options));
    gtk_popover_set_default_widget(options->popover, GTK_WIDGET(options->download));
    gtk_menu_button_set_popover(options->button, GTK_WIDGET(options->popover));

    // The configured folder as it is when the popover opens.
    win.ref().connect(options->popover, "show", [options](MainWindow& win, GtkPopover*) {
        gtk_entry_set_placeholder_text(options->folder, win.appconf().text("download_directory").c_str());
    });
    win.ref().connect(options->download, "clicked",
                      [options](MainWindow& win, GtkButton*) { on_options_download(win, *options); });
    win.ref().connect(options->choose_folder, "clicked", [options](MainWindow& win, GtkButton*) {
        if (!win.window()) return;
        auto chooser = GObjectPtr<GtkFileDialog>::adopt(gtk_file_dialog_new());
        gtk_file_dialog_set_title(chooser.get(), gettext("Choose Folder"));
        // The answer arrives after this handler has returned, so the callback takes a copy of the
        // entry's pointer, not a reference to a local.
        GtkEntry* folder_entry = options->folder;
        win.ref().call_async(
            [&](GAsyncReadyCallback answered, gpointer data) {
                gtk_file_dialog_select_folder(chooser.get(), win.window(), nullptr, answered, data);
            },
            [folder_entry](MainWindow& win, GObject* source, GAsyncResult* result) {
                on_folder_chosen(win, folder_entry, source, result);
            });
    });
    return options->button;
}

}  // namespace plumo
