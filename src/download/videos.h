// The video probe: asks the media extractor which streams a page offers and lets the user
// choose one.
#pragma once

#include <string>

namespace plumo {

class MainWindow;

void on_video_clicked(MainWindow& win, const std::string& url);

}  // namespace plumo
