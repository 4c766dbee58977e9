/*
 * Decodes a torrent's bytes into a flat list of numbered files, then groups that list into
 * folders. read_torrent_contents checks the info dictionary and fills a TorrentContents;
 * torrent_file_tree takes that result and builds folders whose file pointers refer into its files
 * vector. That vector must therefore stay unchanged as long as the tree is in use.
 */
#include "torrent_files.h"

#include "bencode.h"
#include "digest_algorithm.h"

#include <openssl/evp.h>

#include <limits>

namespace plumo {

namespace {

// The ".utf-8" spelling wins if it holds a string; if it is absent or of another type, the plain
// key is tried. Null when neither holds a string.
const std::string* text_field(const BencodeValue& dict, std::string_view key) {
    std::string utf8_key(key);
    utf8_key += ".utf-8";
    if (const BencodeValue* value = dict.find(utf8_key); value && value->string()) return value->string();
    if (const BencodeValue* value = dict.find(key); value && value->string()) return value->string();
    return nullptr;
}

const BencodeList* path_field(const BencodeValue& dict) {
    if (const BencodeValue* value = dict.find("path.utf-8"); value && value->list()) return value->list();
    if (const BencodeValue* value = dict.find("path"); value && value->list()) return value->list();
    return nullptr;
}

std::string sha1_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1) return "";
    return lower_hex(digest, length);
}

// The limit is tested before adding, since signed overflow is undefined: with total at the maximum
// less 10, a length of 10 fits and 11 is refused. Negative lengths are refused first, which also
// keeps the subtraction in range.
bool add_length(std::int64_t& total, std::int64_t length) {
    if (length < 0 || total > std::numeric_limits<std::int64_t>::max() - length) return false;
    total += length;
    return true;
}

}  // namespace

Status read_torrent_contents(std::string_view torrent, TorrentContents& contents) {
    contents = {};
    if (torrent.size() > kMaxTorrentFileSize) return Status::failure("the torrent file is too large");
    const std::optional<BencodeValue> root = parse_bencode(torrent);
    if (!root) return Status::failure("the torrent file is damaged");
    const BencodeValue* info = root->find("info");
    if (!info || !info->dict()) return Status::failure("the torrent file has no info");
    const std::string* name = text_field(*info, "name");
    if (!name || name->empty()) return Status::failure("the torrent has no name");
    contents.name = *name;
    // Hashes the dictionary as bencode_text writes it out again, so the result depends on that
    // text matching the bytes in the input.
    contents.info_hash = sha1_hex(bencode_text(*info));

    const BencodeValue* files = info->find("files");
    if (!files) {
        const BencodeValue* length = info->find("length");
        if (!length || !length->integer() || *length->integer() < 0) {
            return Status::failure("the torrent's file has no length");
        }
        contents.single_file = true;
        contents.total_length = *length->integer();
        contents.files.push_back({1, {contents.name}, contents.total_length, false});
        return Status::success();
    }
    if (!files->list() || files->list()->empty()) return Status::failure("the torrent's file list is damaged");
    int index = 0;
    for (const BencodeValue& file : *files->list()) {
        const BencodeValue* length = file.find("length");
        const BencodeList* path = path_field(file);
        if (!length || !length->integer() || !path || path->empty()) {
            contents = {};
            return Status::failure("the torrent's file list is damaged");
        }
        TorrentFileEntry entry;
        // Padding files take a number too: with padding in second place, the next file is 3, which
        // keeps the numbers equal to places in the list.
        entry.index = ++index;
        entry.length = *length->integer();
        for (const BencodeValue& component : *path) {
            if (!component.string() || component.string()->empty()) {
                contents = {};
                return Status::failure("the torrent's file list is damaged");
            }
            entry.path.push_back(*component.string());
        }
        if (const BencodeValue* attributes = file.find("attr"); attributes && attributes->string()) {
            entry.padding = attributes->string()->find('p') != std::string::npos;
        }
        // A negative length in the list is caught here, not by the type checks above.
        if (!add_length(contents.total_length, entry.length)) {
            contents = {};
            return Status::failure("the torrent's sizes are damaged");
        }
        contents.files.push_back(std::move(entry));
    }
    return Status::success();
}

TorrentFolder torrent_file_tree(const TorrentContents& contents) {
    TorrentFolder root;
    root.name = contents.name;
    for (const TorrentFileEntry& file : contents.files) {
        root.length += file.length;
        if (contents.single_file) {
            root.files.push_back(&file);
            continue;
        }
        TorrentFolder* folder = &root;
        // The last component is the file's own name, so the walk stops before it. For a/b/c.txt of
        // 5 bytes, "a" and "b" are found or created, each gains 5, and the file goes into "b".
        for (std::size_t i = 0; i + 1 < file.path.size(); ++i) {
            TorrentFolder* next = nullptr;
            for (TorrentFolder& child : folder->folders) {
                if (child.name == file.path[i]) next = &child;
            }
            if (!next) {
                // Growing the vector may move the sibling folders, so the pointer is taken from
                // back() afterwards. The parent lies outside this vector and stays where it is.
                folder->folders.push_back({file.path[i], 0, {}, {}});
                next = &folder->folders.back();
            }
            next->length += file.length;
            folder = next;
        }
        folder->files.push_back(&file);
    }
    return root;
}

}  // namespace plumo
