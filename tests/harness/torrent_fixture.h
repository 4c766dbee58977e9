// Torrents for tests: a torrent file made by mktorrent, and a complete swarm on loopback (an
// opentracker that knows the torrent and an aria2c that seeds it), so a download can really
// fetch, complete and seed.
#pragma once

#include "child_process.h"
#include "sandbox.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plumo::test {

struct TorrentFiles {
    std::filesystem::path payload;   // the one file the torrent holds, or its folder
    std::filesystem::path torrent;
    std::string info_hash;           // lower-case hexadecimal
};

// A torrent of one file `name` of `size` random bytes, made in `dir`, announcing to `announce`.
TorrentFiles make_torrent(const std::filesystem::path& dir, const std::string& name,
                          const std::string& announce = "http://127.0.0.1:1/announce",
                          std::size_t size = 40000);

// One file of a torrent of several: its path below the torrent's folder and its size.
struct TorrentMember {
    std::string path;
    std::size_t size = 0;
};

// A torrent of the folder `name` holding `members` (random bytes), made in `dir`.
TorrentFiles make_folder_torrent(const std::filesystem::path& dir, const std::string& name,
                                 const std::vector<TorrentMember>& members,
                                 const std::string& announce = "http://127.0.0.1:1/announce");

// The info hash of a torrent file, as the engine reports it.
std::string torrent_info_hash(const std::filesystem::path& torrent);

// A tracker and a seeder on loopback for one torrent of `size` bytes named `name`. Both end
// with this object. The seeder's peer ids begin with `seeder_peer_id_prefix` (aria2c's own
// prefix when empty); it sends at most `seeder_upload_limit` (aria2c's form, "100K") when
// one is given, so that a download is reliably caught part way.
class SeededTorrent {
public:
    explicit SeededTorrent(const std::string& name, std::size_t size = 300000,
                           const std::string& seeder_peer_id_prefix = "",
                           const std::string& seeder_upload_limit = "");
    // A torrent of the folder `name` with several files.
    SeededTorrent(const std::string& name, const std::vector<TorrentMember>& members);
    ~SeededTorrent();
    SeededTorrent(const SeededTorrent&) = delete;
    SeededTorrent& operator=(const SeededTorrent&) = delete;

    const TorrentFiles& files() const { return files_; }
    const std::string& name() const { return name_; }
    std::string payload_content() const { return read_file(files_.payload); }
    std::string announce_url() const;
    // Ends the seeder; the tracker stays.
    void stop_seeder();
    // "magnet:?xt=urn:btih:<hash>&dn=<name>&tr=<announce>", with the tracker escaped.
    std::string magnet_link() const;

private:
    void start_swarm();

    std::string name_;
    TempDir dir_;
    int tracker_port_;
    std::string seeder_peer_id_prefix_;
    std::string seeder_upload_limit_;
    TorrentFiles files_;
    std::unique_ptr<ChildProcess> tracker_;
    std::unique_ptr<ChildProcess> seeder_;
};

}  // namespace plumo::test
