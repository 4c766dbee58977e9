// Plumo's own folder (the configuration directory with plumo.conf, cookies.txt and the state
// folder) and the download folders, which must never meet: a download that lands among
// Plumo's files could be read back as its settings, its cookies or one of its states.
#pragma once

#include <filesystem>

namespace plumo {

// Whether `folder` is `own_folder` or lies anywhere inside it, by its name or through
// symbolic links (a download follows them). A folder above it is not: a download writes its
// files into the top of its folder, by plain names, and meets Plumo's files only from inside
// it (see README's security notes for a torrent's folders).
bool is_within_own_folder(const std::filesystem::path& folder, const std::filesystem::path& own_folder);

}  // namespace plumo
