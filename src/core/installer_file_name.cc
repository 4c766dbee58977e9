#include "installer_file_name.h"

namespace plumo {

namespace {

// Far below any file system's limit for one name, with room for the prefix, ".exe" and the
// ".sig" and ".aria2" endings of the files beside it.
constexpr std::size_t kLongestReleaseName = 200;

bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '+';
}

}  // namespace

std::string installer_file_name(std::string_view release_name) {
    std::string name = "plumoUpdate-";
    for (char c : release_name.substr(0, kLongestReleaseName)) name += plain(c) ? c : '_';
    name += ".exe";
    return name;
}

}  // namespace plumo
