#include "torrent_destination.h"

#include "bencode.h"
#include "own_folder.h"


// Marks a text for the catalogue; it is looked up where it is shown.
#define N_(text) text

namespace plumo {

const char* const kTorrentIntoOwnFolder = N_("This torrent would write into Plumo's own folder");
const char* const kTorrentUnreadable = N_("This torrent file can't be read");

namespace fs = std::filesystem;

namespace {

// Every value of `dict` under `key`, a dictionary being allowed to name a key twice.
std::vector<const BencodeValue*> all_of(const BencodeValue& dict, std::string_view key) {
    std::vector<const BencodeValue*> found;
    if (const BencodeDict* members = dict.dict()) {
        for (const auto& [name, value] : *members) {
            if (name == key) found.push_back(&value);
        }
    }
    return found;
}

// The texts of `dict` under `key` and under `key` + ".utf-8".
std::vector<std::string> texts_of(const BencodeValue& dict, std::string_view key) {
    std::vector<std::string> texts;
    for (const std::string& each : {std::string(key), std::string(key) + ".utf-8"}) {
        for (const BencodeValue* value : all_of(dict, each)) {
            if (value->string()) texts.push_back(*value->string());
        }
    }
    return texts;
}

// The component lists of a file entry under "path" and "path.utf-8"; a component that is
// no text is left out (the engine refuses such a file anyway).
std::vector<std::vector<std::string>> paths_of(const BencodeValue& file) {
    std::vector<std::vector<std::string>> paths;
    for (const char* key : {"path", "path.utf-8"}) {
        for (const BencodeValue* value : all_of(file, key)) {
            if (!value->list()) continue;
            std::vector<std::string> components;
            for (const BencodeValue& component : *value->list()) {
                if (component.string()) components.push_back(*component.string());
            }
            paths.push_back(std::move(components));
        }
    }
    return paths;
}

bool info_reaches_own_folder(const BencodeValue& info, const fs::path& download_folder, const fs::path& own_folder) {
    std::vector<std::string> names = texts_of(info, "name");
    // Without a name the engine may name the folder itself; the files' paths count then.
    if (names.empty()) names.push_back("");
    for (const std::string& name : names) {
        if (!name.empty() && torrent_path_reaches_own_folder(download_folder, {name}, own_folder)) return true;
        for (const BencodeValue* files : all_of(info, "files")) {
            if (!files->list()) continue;
            for (const BencodeValue& file : *files->list()) {
                for (std::vector<std::string> path : paths_of(file)) {
                    if (!name.empty()) path.insert(path.begin(), name);
                    if (torrent_path_reaches_own_folder(download_folder, path, own_folder)) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

bool torrent_path_reaches_own_folder(const fs::path& download_folder, const std::vector<std::string>& components,
                                     const fs::path& own_folder) {
    std::string joined;
    for (const std::string& component : components) {
        if (!joined.empty()) joined += '/';
        joined += component;
    }
    // An absolute name is taken below the folder, as the engine would (it refuses it anyway).
    while (!joined.empty() && joined.front() == '/') joined.erase(joined.begin());
    if (joined.empty()) return is_within_own_folder(download_folder, own_folder);
    return is_within_own_folder(download_folder / fs::path(joined), own_folder);
}

Status check_torrent_destination(std::string_view torrent, const fs::path& download_folder, const fs::path& own_folder) {
    const std::optional<BencodeValue> root = parse_bencode(torrent);
    const std::vector<const BencodeValue*> infos = root ? all_of(*root, "info") : std::vector<const BencodeValue*>{};
    if (infos.empty()) return Status::failure(kTorrentUnreadable);
    for (const BencodeValue* info : infos) {
        if (!info->dict()) return Status::failure(kTorrentUnreadable);
        if (info_reaches_own_folder(*info, download_folder, own_folder)) return Status::failure(kTorrentIntoOwnFolder);
    }
    return Status::success();
}

}  // namespace plumo
