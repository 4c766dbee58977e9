#include "window/videos.h"

#include "gobject_ptr.h"
#include "log.h"
#include "stringstorage.h"
#include "text_escape.h"
#include "video_file_name.h"
#include "video_probe.h"
#include "window/actionrow.h"
#include "window/main_window.h"
#include "window/ok_alert.h"

#include <memory>
#include <thread>
#include <type_traits>
#include <variant>

namespace plumo {

using stringstorage::gettext;

namespace {

const Translate kCatalogue = [](const char* key) { return stringstorage::gettext(key); };

// One probe from the click to its end. Its job holds it while the child runs; the loading
// dialog's Cancel reaches it through a weak reference.
struct ProbeSession {
    std::string url;
    std::shared_ptr<VideoProbe> probe;
    GObjectPtr<AdwDialog> loading;  // main loop only
};

GtkWidget* dialog_parent(MainWindow& win) { return win.window() ? GTK_WIDGET(win.window()) : nullptr; }

// Main loop.
void close_loading_dialog(ProbeSession& session) {
    if (!session.loading) return;
    GObjectPtr<AdwDialog> dialog = std::move(session.loading);
    adw_dialog_set_can_close(dialog.get(), TRUE);
    adw_dialog_force_close(dialog.get());
}

void present_loading_dialog(MainWindow& win, const std::shared_ptr<ProbeSession>& session) {
    AdwDialog* dialog = new_spinner_alert(gettext("Checking video..."));
    adw_alert_dialog_add_response(ADW_ALERT_DIALOG(dialog), "cancel", gettext("Cancel"));
    adw_alert_dialog_set_response_appearance(ADW_ALERT_DIALOG(dialog), "cancel", ADW_RESPONSE_DESTRUCTIVE);
    // Neither Escape nor a click outside ends the probe; only the Cancel response does.
    adw_dialog_set_can_close(dialog, FALSE);
    win.ref().connect(dialog, "response",
                      [weak = std::weak_ptr<ProbeSession>(session)](MainWindow& win, AdwAlertDialog*, const char*) {
                          const std::shared_ptr<ProbeSession> session = weak.lock();
                          if (!session) return;
                          win.video_loading_cancelled() = true;
                          session->probe->cancel();
                          close_loading_dialog(*session);
                      });
    session->loading = GObjectPtr<AdwDialog>::retain(dialog);
    adw_dialog_present(dialog, dialog_parent(win));
}

void show_probe_error(MainWindow& win, const std::string& error) {
    std::string body = gettext("An error occurred:");
    body += "\n\n";
    body += gettext(
        "The video platform may not be supported or you may be being blocked by the platform. "
        "If you have an active VPN connection that might be the cause, or you can try importing "
        "your browser's cookies through a cookies.txt file.");
    body += "\n\n\n";
    for (int i = 0; i < 28; ++i) body += "\u2500";
    body += "\n\n\n";
    // The body is plain text: escape sequences go, everything else shows as the extractor
    // wrote it. Plumo's own words about the extractor (one missing on Windows) are a catalogue
    // key; the extractor's own are looked up in vain and stay as they are. (An empty key would
    // give the catalogue's header.)
    body += without_terminal_escapes(error.empty() ? error : std::string(gettext(error.c_str())));
    AdwDialog* alert = new_ok_alert(nullptr, body.c_str());
    adw_alert_dialog_set_response_appearance(ADW_ALERT_DIALOG(alert), "ok", ADW_RESPONSE_SUGGESTED);
    adw_dialog_present(alert, dialog_parent(win));
}

// What the probe's thread hands to the main loop: the lists are built there too, so that
// the main loop only makes the rows.
struct ProbeOutcome {
    VideoProbeResult result;
    VideoFormatLists lists;
};

// Main loop: what the probe found, unless it was cancelled meanwhile.
void finish_probe(MainWindow& win, ProbeSession& session, ProbeOutcome outcome) {
    const VideoProbeResult& result = outcome.result;
    if (result.cancelled || session.probe->cancelled()) {
        close_loading_dialog(session);
        return;
    }
    if (!result.data) {
        log_line("Video probe failed");
        show_probe_error(win, result.error);
    } else {
        adw_dialog_present(build_format_choice_dialog(win, outcome.lists, session.url), dialog_parent(win));
    }
    close_loading_dialog(session);
}

void start_probe(MainWindow& win, const std::string& url) {
    win.video_loading_cancelled() = false;
    VideoProbeRequest request;
    request.url = url;
    if (win.appconf().text("cookies_txt") == "1") request.cookie_file = win.appdir() / "cookies.txt";
    request.program = media_extractor_program();

    auto session = std::make_shared<ProbeSession>();
    session->url = url;
    session->probe = std::make_shared<VideoProbe>(std::move(request));
    present_loading_dialog(win, session);

    log_line("Checking video");
    win.ref().run_in_background(
        [probe = session->probe](std::stop_token stop) {
            // A window that goes ends the probe, and with it the extractor's child.
            std::stop_callback end_with_window(stop, [&probe] { probe->cancel(); });
            ProbeOutcome outcome{probe->run(kCatalogue), {}};
            if (outcome.result.data) {
                outcome.lists = build_video_format_lists(*outcome.result.data);
                // The page record is not needed past this point; it may be large.
                outcome.result.data = Json::object();
            }
            return outcome;
        },
        [session](MainWindow& win, ProbeOutcome outcome) { finish_probe(win, *session, std::move(outcome)); });
}

std::string group_heading(const VideoFormatLists& lists) {
    // The group's title is read as markup: the whole text is escaped, not only "&".
    // What the page does not name ("?" in the lists, and in the file name) reads "Unknown".
    auto shown = [](const std::string& text) {
        return text == "?" ? std::string(gettext("Unknown")) : without_terminal_escapes(text);
    };
    const std::string heading = "\"" + shown(lists.title) + "\" - " + shown(lists.uploader);
    GCharPtr escaped(g_markup_escape_text(heading.c_str(), -1));
    return escaped.get();
}

AdwPreferencesGroup* add_page(AdwDialog* dialog, const char* name, const char* icon,
                              const std::string& heading) {
    AdwPreferencesPage* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    adw_preferences_page_set_title(page, name);
    if (icon) adw_preferences_page_set_icon_name(page, icon);
    AdwPreferencesGroup* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    if (!heading.empty()) adw_preferences_group_set_title(group, heading.c_str());
    adw_preferences_page_add(page, group);
    adw_preferences_dialog_add(ADW_PREFERENCES_DIALOG(dialog), page);
    adw_dialog_set_title(dialog, name);
    return group;
}

// A page may offer hundreds of options: the first rows are made before the dialog shows,
// the others a few at a time in later turns of the main loop, so that the dialog shows at
// once and the window goes on answering meanwhile.
constexpr std::size_t kOptionRowsPerTurn = 20;

struct OptionGroups {
    AdwPreferencesGroup* video = nullptr;
    AdwPreferencesGroup* audio = nullptr;
    AdwPreferencesGroup* complete = nullptr;
};

// The rows of one format choice dialog still to be made: the video-only rows, then the
// audio-only rows, then the video-and-audio rows.
struct OptionRowFeed {
    GObjectPtr<AdwDialog> dialog;   // held until the feed ends
    bool closed = false;
    VideoFormatLists lists;
    std::string url;
    OptionGroups groups;
    std::size_t next = 0;

    std::size_t total() const {
        return lists.video_only.size() + lists.audio_only.size() + lists.video_and_audio.size();
    }

    // Makes up to `count` more rows; whether rows are left.
    bool add_rows(MainWindow& win, std::size_t count) {
        AdwDialog* shown = dialog.get();
        const auto add = [&](AdwPreferencesGroup* group, const char* kind, const VideoChoice& choice) {
            adw_preferences_group_add(group, create_option_actionrow(win, shown, kind, choice, lists.title, url));
        };
        for (; count > 0 && next < total(); --count, ++next) {
            std::size_t index = next;
            if (index < lists.video_only.size()) {
                add(groups.video, "video", lists.video_only[index]);
                continue;
            }
            index -= lists.video_only.size();
            if (index < lists.audio_only.size()) {
                add(groups.audio, "audio", lists.audio_only[index]);
                continue;
            }
            index -= lists.audio_only.size();
            add(groups.complete, "complete", lists.video_and_audio[index]);
        }
        return next < total();
    }
};

void feed_option_rows(MainWindow& win, AdwDialog* dialog, const VideoFormatLists& lists, const std::string& url,
                      OptionGroups groups) {
    auto feed = std::make_shared<OptionRowFeed>(
        OptionRowFeed{GObjectPtr<AdwDialog>::retain(dialog), false, lists, url, groups, 0});
    if (!feed->add_rows(win, kOptionRowsPerTurn)) return;
    struct Turn {
        WindowRef window;
        std::shared_ptr<OptionRowFeed> feed;
    };
    auto turn = new Turn{win.ref(), std::move(feed)};
    win.ref().connect(dialog, "closed", [weak = std::weak_ptr<OptionRowFeed>(turn->feed)](MainWindow&, AdwDialog*) {
        if (auto feed = weak.lock()) feed->closed = true;
    });
    // Below the priority of drawing: each turn's rows show before the next ones are made.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            auto* turn = static_cast<Turn*>(data);
            MainWindow* win = turn->window.get();
            if (!win || turn->feed->closed) return G_SOURCE_REMOVE;
            return turn->feed->add_rows(*win, kOptionRowsPerTurn) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        turn, [](gpointer data) { delete static_cast<Turn*>(data); });
}

}  // namespace

void on_video_clicked(MainWindow& win, const std::string& url) {
    if (std::this_thread::get_id() == win.main_thread_id()) {
        start_probe(win, url);
        return;
    }
    win.ref().post([url](MainWindow& win) { start_probe(win, url); });
}

GtkWidget* create_option_actionrow(MainWindow& win, AdwDialog* dialog, const std::string& kind,
                                   const VideoChoice& choice, const std::string& title,
                                   const std::string& url) {
    const OptionRowText text =
        std::visit([](const auto& entry) { return option_row_text(entry, kCatalogue); }, choice);
    GtkWidget* row = adw_action_row_new();
    // The texts come from the page; none of them is markup.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), text.title.c_str());
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), text.subtitle.c_str());

    GtkWidget* button = gtk_button_new_with_label(gettext("Download"));
    gtk_widget_add_css_class(button, "suggested-action");
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    // The button lives inside `dialog`.
    win.ref().connect(button, "clicked", [dialog, kind, choice, title, url](MainWindow& win, GtkButton*) {
        on_video_option_download_clicked(win, dialog, kind, choice, title, url);
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), button);
    return row;
}

AdwDialog* build_format_choice_dialog(MainWindow& win, const VideoFormatLists& lists,
                                      const std::string& url) {
    AdwDialog* dialog = adw_preferences_dialog_new();
    const std::string heading = group_heading(lists);

    AdwPreferencesGroup* complete_group = nullptr;
    AdwPreferencesGroup* video_group = nullptr;
    AdwPreferencesGroup* audio_group = nullptr;
    if (!lists.video_and_audio.empty()) {
        complete_group = add_page(dialog, gettext("Video and audio"), "media-playback-start-symbolic", heading);
    }
    if (!lists.video_only.empty()) {
        video_group = add_page(dialog, gettext("Video only"), "camera-video-symbolic", heading);
    }
    if (!lists.audio_only.empty()) {
        audio_group = add_page(dialog, gettext("Audio only"), "folder-music-symbolic", heading);
    }
    feed_option_rows(win, dialog, lists, url, {video_group, audio_group, complete_group});

    if (lists.empty()) {
        AdwPreferencesGroup* group = add_page(dialog, "", nullptr, "");
        adw_dialog_set_title(dialog, "");
        GtkWidget* status = adw_status_page_new();
        adw_status_page_set_icon_name(ADW_STATUS_PAGE(status), "dialog-error-symbolic");
        adw_status_page_set_title(ADW_STATUS_PAGE(status), gettext("No video or audio streams found"));
        gtk_widget_set_hexpand(status, TRUE);
        gtk_widget_set_vexpand(status, TRUE);
        adw_preferences_group_add(group, status);
    }
#ifdef _WIN32
    if (win.window()) {
        int width = 0, height = 0;
        gtk_window_get_default_size(win.window(), &width, &height);
        adw_dialog_set_content_width(dialog, width);
        adw_dialog_set_content_height(dialog, height);
    }
#endif
    return dialog;
}

void on_video_option_download_clicked(MainWindow& win, AdwDialog* dialog, const std::string& kind,
                                      const VideoChoice& choice, const std::string& title,
                                      const std::string& url) {
    if (dialog) adw_dialog_close(dialog);
    Json options = std::visit([](const auto& entry) { return video_options_for(entry); }, choice);
    const std::string extension = std::visit(
        [](const auto& entry) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, VideoAndAudioOption>) {
                return entry.video.ext;
            } else {
                return entry.ext;
            }
        },
        choice);
    (void)kind;  // the choice carries its kind; "complete" takes the video part's extension
    const std::string folder = win.appconf().text("download_directory");

    DownloadRequest request;
    request.downloadname = free_video_file_name(title, extension, folder);
    request.mode = "video";
    request.video_options = std::move(options);
    request.paused = false;
    request.dir = folder;
    on_download_clicked(win, url, std::move(request));
}

}  // namespace plumo
