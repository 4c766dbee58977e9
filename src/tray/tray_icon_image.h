// The tray icon's image, read from tray.png and laid out as a StatusNotifierItem pixmap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace plumo::tray {

// One size of the icon: 32-bit ARGB pixels, row by row, each in network byte order
// (A, R, G, B), as org.kde.StatusNotifierItem's IconPixmap wants them.
struct IconPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

// The image at its own size and scaled to the sizes panels commonly draw, largest first.
// Empty, with `error` saying why, when the file is missing or cannot be read as an image.
std::vector<IconPixmap> load_tray_icon(const std::filesystem::path& file, std::string* error);

}  // namespace plumo::tray
