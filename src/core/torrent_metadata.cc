/*
 * Works out a torrent's info hash from its raw bytes and uses it to tell whether metadata kept on
 * disk belongs to the expected torrent. torrent_info_hash skims the bencoded text and hashes the
 * info dictionary's slice, while magnet_info_hash takes the hash from a link in the same
 * lower-case form, so the two compare as plain text. Copies are named after the engine's gid
 * beside the records, or after the hash in a folder for magnets. Both file readers share one
 * size-limited read.
 */
#include "torrent_metadata.h"

#include "file_access.h"

#include "rpc_client.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

namespace plumo {

namespace fs = std::filesystem;

namespace {

// Deeper nesting than any torrent has: a file built to exhaust the stack is refused.
constexpr int kDeepestNesting = 32;

// Reads bencoded values off the front of a text, without keeping them.
class BencodeSkimmer {
public:
    explicit BencodeSkimmer(std::string_view text) : text_(text) {}

    std::size_t at() const { return at_; }
    bool at_end() const { return at_ >= text_.size(); }
    // Gives a zero character at the end, so callers can compare without a bounds check of their
    // own.
    char peek() const { return at_end() ? '\0' : text_[at_]; }
    void take(char expected) {
        if (peek() != expected) fail();
        ++at_;
    }
    bool failed() const { return failed_; }

    // A byte string's content.
    std::string_view string() {
        // For "4:spam" the loop yields 4, the colon is taken and the returned view covers "spam",
        // leaving at_ at 6. The view points into the input text, which must outlive it.
        std::size_t length = 0;
        std::size_t digits = 0;
        while (!failed_ && std::isdigit(static_cast<unsigned char>(peek()))) {
            // Nine digits hold length to 999999999 at most, so the multiplication cannot overflow.
            // After a tenth, length is meaningless, but failed_ keeps it from being used.
            if (++digits > 9) fail();
            length = length * 10 + static_cast<std::size_t>(peek() - '0');
            ++at_;
        }
        if (digits == 0) fail();
        take(':');
        // failed_ has to be tested first: a failed take leaves at_ one past the end, where the
        // subtraction would wrap round to a huge number.
        if (failed_ || length > text_.size() - at_) {
            fail();
            return {};
        }
        std::string_view content = text_.substr(at_, length);
        at_ += length;
        return content;
    }

    // Steps over one value of whatever kind, calling itself for the members of lists and
    // dictionaries. The outermost value has depth 0, so one inside 32 lists is still read and one
    // inside 33 fails.
    void value(int depth = 0) {
        if (failed_) return;
        if (depth > kDeepestNesting) return fail();
        const char kind = peek();
        if (kind == 'i') {
            ++at_;
            if (peek() == '-') ++at_;
            // Digits are counted but not converted, so a number too big for any integer type is
            // still stepped over.
            std::size_t digits = 0;
            while (std::isdigit(static_cast<unsigned char>(peek()))) {
                ++at_;
                ++digits;
            }
            if (digits == 0) return fail();
            take('e');
        } else if (kind == 'l') {
            ++at_;
            while (!failed_ && peek() != 'e') {
                if (at_end()) return fail();
                value(depth + 1);
            }
            take('e');
        } else if (kind == 'd') {
            ++at_;
            while (!failed_ && peek() != 'e') {
                if (at_end()) return fail();
                string();
                value(depth + 1);
            }
            take('e');
        } else {
            // Any other character must begin a byte string; string() fails if it is not a digit.
            string();
        }
    }

private:
    // Failure is lasting, and moving to the end makes peek return zero, which stops the reading
    // loops.
    void fail() {
        failed_ = true;
        at_ = text_.size();
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

fs::path torrent_metadata_path(const fs::path& record) {
    fs::path file = record;
    file.replace_extension(kTorrentMetadataSuffix);
    return file;
}

fs::path torrent_metadata_path(const fs::path& record_folder, std::string_view gid) {
    // Allowing hexadecimal digits alone keeps separators and dots out of the file name, so the
    // path stays directly in record_folder. Anything else gives an empty path, which
    // add_torrent_keeping_metadata takes as "keep no copy".
    const bool engines_form = !gid.empty() && gid.size() <= 64 &&
                              std::all_of(gid.begin(), gid.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!engines_form) return {};
    return record_folder / (std::string(gid) + std::string(kTorrentMetadataSuffix));
}

fs::path magnet_metadata_folder(const fs::path& record_folder) { return record_folder / "magnet-metadata"; }

fs::path magnet_metadata_file(const fs::path& record_folder, std::string_view info_hash) {
    // Wrapping the hash in a link reuses magnet_info_hash's length check and lower-casing, so
    // upper-case and lower-case spellings lead to the same file.
    const std::string hash = magnet_info_hash("magnet:?xt=urn:btih:" + std::string(info_hash));
    if (hash.empty()) return {};
    return magnet_metadata_folder(record_folder) / (hash + std::string(kTorrentMetadataSuffix));
}

std::optional<std::string> torrent_info_hash(std::string_view torrent) {
    BencodeSkimmer skimmer(torrent);
    skimmer.take('d');
    std::optional<std::string_view> info;
    while (!skimmer.failed() && skimmer.peek() != 'e') {
        if (skimmer.at_end()) return std::nullopt;
        const std::string_view key = skimmer.string();
        const std::size_t begins = skimmer.at();
        if (key == "info" && skimmer.peek() != 'd') return std::nullopt;
        skimmer.value();
        // The slice keeps the dictionary's exact bytes, because re-encoding could change the hash.
        // In "d4:infod4:name1:aee" it starts at offset 7 and is the 11 bytes "d4:name1:ae". If
        // "info" appears twice, the later one counts.
        if (key == "info" && !skimmer.failed()) info = torrent.substr(begins, skimmer.at() - begins);
    }
    skimmer.take('e');
    // Bytes after the closing "e" make the whole text invalid, even when an info dictionary was
    // found.
    if (skimmer.failed() || !skimmer.at_end() || !info) return std::nullopt;
    const std::unique_ptr<gchar, GFreeDeleter> digest(g_compute_checksum_for_data(
        G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(info->data()), info->size()));
    return std::string(digest.get());
}

std::string magnet_info_hash(std::string_view link) {
    constexpr std::string_view kTopic = "xt=urn:btih:";
    if (!link.starts_with("magnet:?")) return "";
    // A match lies after "magnet:?", so looking at the character before it stays inside the link.
    std::size_t at = link.find(kTopic);
    // The topic is a parameter of its own, not the tail of another one.
    while (at != std::string_view::npos && link[at - 1] != '?' && link[at - 1] != '&') {
        at = link.find(kTopic, at + 1);
    }
    if (at == std::string_view::npos) return "";
    const std::string_view rest = link.substr(at + kTopic.size());
    const std::string_view hash = rest.substr(0, rest.find('&'));
    // Only the 40-digit hexadecimal form is taken; the 32-character base32 form gives an empty
    // text.
    if (hash.size() != 40 ||
        !std::all_of(hash.begin(), hash.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return "";
    }
    std::string lower(hash);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

namespace {

Status read_bounded(const fs::path& file, bool follow_links, std::string& content) {
    const FileCloser opened{open_for_reading(file, follow_links)};
    if (opened.fd < 0) return Status::failure(std::strerror(errno));
    struct stat facts {};
    // Asking the open descriptor rather than the path makes the facts those of the very file being
    // read.
    if (::fstat(opened.fd, &facts) != 0) return Status::failure(std::strerror(errno));
    if (!S_ISREG(facts.st_mode)) return Status::failure("not a regular file");
    constexpr const char* kTooLarge = "larger than a torrent file is taken";
    if (static_cast<unsigned long long>(facts.st_size) > kLargestTorrentMetadata) return Status::failure(kTooLarge);
    std::string read;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(opened.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status::failure(std::strerror(errno));
        }
        if (got == 0) break;
        read.append(buffer, static_cast<std::size_t>(got));
        // Checked again while reading, since the file may grow after its size was taken.
        if (read.size() > kLargestTorrentMetadata) return Status::failure(kTooLarge);
    }
    // Set only after a complete read, so a failure leaves the caller's text as it was.
    content = std::move(read);
    return Status::success();
}

}  // namespace

Status read_torrent_file(const fs::path& file, std::string& torrent) { return read_bounded(file, true, torrent); }

Status read_torrent_metadata(const fs::path& file, std::string_view info_hash, std::string& torrent) {
    std::string content;
    if (Status read = read_bounded(file, false, content); !read) return read;
    const std::optional<std::string> hash = torrent_info_hash(content);
    if (!hash) return Status::failure("not a torrent");
    // The comparison is case-sensitive and torrent_info_hash gives lower case, so info_hash must
    // be lower case too. An empty one matches nothing.
    if (info_hash.empty() || *hash != info_hash) return Status::failure("the metadata of another torrent");
    torrent = std::move(content);
    return Status::success();
}

std::string add_torrent_keeping_metadata(Aria2Client& engine, RecordWriter& writer, const fs::path& record_folder,
                                         const std::string& torrent, const Json& options) {
    // The engine goes first because the copy is named after the gid it returns. A torrent over the
    // size limit, or a gid that gives no path, is simply not kept; the gid is returned all the
    // same.
    std::string gid = engine.add_torrent_content(torrent, options);
    if (fs::path kept = torrent_metadata_path(record_folder, gid); !kept.empty() && torrent.size() <= kLargestTorrentMetadata) {
        writer.write(std::move(kept), torrent, 0600);
    }
    return gid;
}

}  // namespace plumo
