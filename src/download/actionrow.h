// The download row and the one entry that creates a row and a task from an address.
#pragma once

#include <string>

namespace plumo {

class MainWindow;

// Starts a regular download of `url` into the configured download directory.
void on_download_clicked(MainWindow& win, const std::string& url);

}  // namespace plumo
