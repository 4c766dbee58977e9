// The dialog that lets the user choose which files of a torrent to download: its files as a
// tree with sizes and check boxes (all on at first), "Select All" and "Select None", the total
// of the choice, and "Download", which hands the choice on as the engine's "select-file"
// option. A preference ("torrent_choose_files" "0") skips it.
//
// Threads: main loop only.
#pragma once

#include "json_text.h"
#include "torrent_files.h"

#include <adwaita.h>

#include <functional>
#include <string>
#include <vector>

namespace plumo {

class MainWindow;

// What the user chose: the 1-based numbers of the files, never empty.
using TorrentChoiceMade = std::function<void(MainWindow&, std::vector<int> chosen)>;

// Shows the dialog for `contents` over the main window, with `chosen` ticked (empty: every
// file). `done` runs when the user presses Download; closing the dialog chooses nothing, and
// then `declined` runs (when given). Returns the dialog.
AdwDialog* show_torrent_choice_dialog(MainWindow& win, const TorrentContents& contents,
                                      const std::vector<int>& chosen, TorrentChoiceMade done,
                                      std::function<void()> declined = {});

// Whether the dialog is to be shown when a torrent is added.
bool torrent_choice_wanted(MainWindow& win);

// Adds the torrent file `path` to the engine with `options`, after the dialog when it is
// wanted and the file can be read as a torrent of more than one file (its choice becomes
// "select-file").
// `added(refusal)` gets the engine's answer ("" when it took it).
void add_torrent_file_with_choice(MainWindow& win, const std::string& path, Json options,
                                  std::function<void(MainWindow&, const std::string& refusal)> added);

}  // namespace plumo
