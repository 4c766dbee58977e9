/*
 * Makes torrents with random payloads through mktorrent and runs a tracker and a seeder for them
 * on loopback. The payload is written first, then the torrent, and the info hash is read back from
 * the torrent by aria2c. SeededTorrent picks its tracker port before all this, because the
 * announce address is written into the torrent, and it starts the tracker with that hash as its
 * access list. A tool that cannot be started or fails while a torrent is made throws
 * std::runtime_error.
 */
#include "torrent_fixture.h"

#include "magnet_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace plumo::test {

namespace fs = std::filesystem;

namespace {

std::string random_bytes(std::size_t size) {
    // Seeded anew on each call, so two payloads of the same name and size still differ, and so do
    // their info hashes.
    std::mt19937_64 generator(std::random_device{}());
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::unique_ptr<ChildProcess> start_or_throw(const std::vector<std::string>& argv,
                                             const ChildOptions& options = {}) {
    std::string error;
    auto child = ChildProcess::start(argv, options, &error);
    if (!child) throw std::runtime_error(error);
    return child;
}

void run_or_throw(const std::vector<std::string>& argv) {
    auto child = start_or_throw(argv);
    child->wait();
    if (child->exit_status() != 0) throw std::runtime_error(argv[0] + " failed");
}

}  // namespace

std::string torrent_info_hash(const fs::path& torrent) {
    // aria2c -S prints the torrent's details, among them "Info Hash: <hex>".
    std::string command = "aria2c -S '" + torrent.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot run aria2c -S");
    std::array<char, 512> line{};
    while (fgets(line.data(), line.size(), pipe.get())) {
        std::string text(line.data());
        const std::string key = "Info Hash: ";
        if (auto at = text.find(key); at != std::string::npos) {
            // The hash is 20 bytes of SHA-1, so 40 digits; taking just these leaves out the
            // newline that fgets keeps.
            std::string hash = text.substr(at + key.size(), 40);
            return hash;
        }
    }
    throw std::runtime_error("no info hash in " + torrent.string());
}

TorrentFiles make_torrent(const fs::path& dir, const std::string& name, const std::string& announce,
                          std::size_t size) {
    TorrentFiles files;
    fs::create_directories(dir / "payload");
    files.payload = dir / "payload" / name;
    write_file(files.payload, random_bytes(size));
    files.torrent = dir / (name + ".torrent");
    // mktorrent refuses to write over an existing file, so a second torrent of the same name needs
    // the old one gone.
    fs::remove(files.torrent);
    run_or_throw({"mktorrent", "-a", announce, "-o", files.torrent.string(), files.payload.string()});
    files.info_hash = torrent_info_hash(files.torrent);
    return files;
}

TorrentFiles make_folder_torrent(const fs::path& dir, const std::string& name,
                                 const std::vector<TorrentMember>& members, const std::string& announce) {
    TorrentFiles files;
    files.payload = dir / "payload" / name;
    for (const TorrentMember& member : members) {
        // A member's path may hold folders of its own: "a/b.bin" needs "a" made below the payload
        // folder first.
        fs::create_directories((files.payload / member.path).parent_path());
        write_file(files.payload / member.path, random_bytes(member.size));
    }
    files.torrent = dir / (name + ".torrent");
    fs::remove(files.torrent);
    // Small pieces, so that a piece shared by two files is the exception the tests can see.
    run_or_throw({"mktorrent", "-l", "15", "-a", announce, "-o", files.torrent.string(),
                  files.payload.string()});
    files.info_hash = torrent_info_hash(files.torrent);
    return files;
}

SeededTorrent::SeededTorrent(const std::string& name, const std::vector<TorrentMember>& members)
    : name_(name), tracker_port_(free_local_port()) {
    // announce_url() reads tracker_port_, which the initializer list has already set. The seeder's
    // prefix and limit stay empty here, so start_swarm() leaves out both options.
    files_ = make_folder_torrent(dir_.path(), name, members, announce_url());
    start_swarm();
}

SeededTorrent::SeededTorrent(const std::string& name, std::size_t size,
                             const std::string& seeder_peer_id_prefix, const std::string& seeder_upload_limit)
    : name_(name), tracker_port_(free_local_port()), seeder_peer_id_prefix_(seeder_peer_id_prefix),
      seeder_upload_limit_(seeder_upload_limit) {
    files_ = make_torrent(dir_.path(), name, announce_url(), size);
    start_swarm();
}

void SeededTorrent::start_swarm() {
    // Debian's opentracker only serves torrents on its access list. It changes root into its
    // folder (and drops root rights to "nobody" when it has them), so the list is named
    // relative to it.
    write_file(dir_ / "whitelist", files_.info_hash + "\n");
    // The tracker reads the list as "nobody", so the folder must be open to users other than its
    // owner.
    fs::permissions(dir_.path(), fs::perms::all);
    std::string port = std::to_string(tracker_port_);
    // -p and -P give the same number to TCP and UDP.
    tracker_ = start_or_throw({"opentracker", "-d", dir_.path().string(), "-u", "nobody", "-w",
                               "whitelist", "-i", "127.0.0.1", "-p", port, "-P", port});
    int seeder_port = free_local_port();
    // --dir is the folder above the payload, because aria2c looks there for the name stored in the
    // torrent. A seed ratio of 0.0 keeps it seeding however much it has sent. With DHT, local
    // discovery and peer exchange off, peers find each other through the tracker alone.
    std::vector<std::string> seeder_command{
        "aria2c", "--dir=" + (dir_.path() / "payload").string(), "--check-integrity=true",
        "--seed-ratio=0.0", "--bt-seed-unverified=true", "--enable-dht=false",
        "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
        "--listen-port=" + std::to_string(seeder_port), "--bt-tracker-interval=1",
        "--quiet=true", "--no-conf=true"};
    if (!seeder_peer_id_prefix_.empty()) seeder_command.push_back("--peer-id-prefix=" + seeder_peer_id_prefix_);
    if (!seeder_upload_limit_.empty()) seeder_command.push_back("--max-upload-limit=" + seeder_upload_limit_);
    seeder_command.push_back(files_.torrent.string());
    seeder_ = start_or_throw(seeder_command);
}

namespace {

// Asks the child to end, and kills it when it is still there after three seconds; the last wait()
// collects it either way. A null or already ended child is left alone, so the destructor may
// follow stop_seeder().
void end_child(std::unique_ptr<ChildProcess>& child) {
    if (child && child->running()) {
        child->terminate();
        if (!child->wait_for(std::chrono::seconds(3))) child->kill();
        child->wait();
    }
}

}  // namespace

SeededTorrent::~SeededTorrent() {
    // Both processes end here, before the members are destroyed and dir_ with them, the folder
    // they work in.
    end_child(seeder_);
    end_child(tracker_);
}

void SeededTorrent::stop_seeder() { end_child(seeder_); }

std::string SeededTorrent::announce_url() const {
    return "http://127.0.0.1:" + std::to_string(tracker_port_) + "/announce";
}

std::string SeededTorrent::magnet_link() const {
    // The name and tracker address are escaped so that an "&" within them does not start a new
    // parameter.
    return "magnet:?xt=urn:btih:" + files_.info_hash + "&dn=" + percent_encoded(name_) +
           "&tr=" + percent_encoded(announce_url());
}

}  // namespace plumo::test
