// The video probe: asks the media extractor which streams a page offers, lets the user choose
// one in the format choice dialog, and turns the choice into a video download.
//
// Threads: everything here runs on the main loop except the probe itself, which runs as a
// job of the window's (window_ref.h) on a thread of its own that owns the extractor's child
// process; the window's end cancels it.
#pragma once

#include "video_formats.h"

#include <adwaita.h>

#include <string>
#include <variant>

namespace plumo {

class MainWindow;

// Shows the loading dialog and starts the probe of `url`; returns at once. Safe to call from
// any thread: the dialog work is posted to the main loop.
void on_video_clicked(MainWindow& win, const std::string& url);

using VideoChoice = std::variant<VideoEntry, AudioEntry, VideoAndAudioOption>;

// An option's Download button: closes `dialog` and creates the video download. `kind` is
// "video", "audio" or "complete".
void on_video_option_download_clicked(MainWindow& win, AdwDialog* dialog, const std::string& kind,
                                      const VideoChoice& choice, const std::string& title,
                                      const std::string& url);

// One row of the format choice: its texts and a Download button for `choice`.
GtkWidget* create_option_actionrow(MainWindow& win, AdwDialog* dialog, const std::string& kind,
                                   const VideoChoice& choice, const std::string& title,
                                   const std::string& url);

// The format choice dialog for a probed page (not yet presented).
AdwDialog* build_format_choice_dialog(MainWindow& win, const VideoFormatLists& lists,
                                      const std::string& url);

}  // namespace plumo
