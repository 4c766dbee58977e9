#include "video_file_name.h"

#include "undisguised_name.h"

#include <system_error>

namespace plumo {

namespace {

namespace fs = std::filesystem;

// Room left for "-<n>", the extension and the extractor's own suffixes (".f137.mp4.part",
// "-Frag12.part", ".temp.mp4", ".ytdl").
constexpr std::size_t kLongestTitleBytes = 180;
constexpr std::size_t kLongestExtensionBytes = 16;

bool is_forbidden(unsigned char c) {
    if (c == '/' || c < 0x20 || c == 0x7f) return true;
#ifdef _WIN32
    if (std::string_view("<>:\"\\|?*").find(static_cast<char>(c)) != std::string_view::npos) return true;
#endif
    return false;
}

std::string replaced_forbidden(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (is_forbidden(static_cast<unsigned char>(c))) c = '_';
    }
    return out;
}

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string cut_at_character(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

bool is_taken(const fs::path& dir, const std::string& name) {
    std::error_code error;
    for (const std::string& candidate : {name, name + ".part"}) {
        // symlink_status: a link that points nowhere still holds the name. A folder that cannot
        // be read takes no name; the download itself then reports the problem.
        const fs::file_type type = fs::symlink_status(dir / candidate, error).type();
        if (type != fs::file_type::not_found && type != fs::file_type::none) return true;
    }
    return false;
}

#ifdef _WIN32
// Windows takes CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 for its devices whatever
// extension follows ("nul.mp4" is the null device), so such a title gets a "_" in front.
std::string not_a_device(std::string stem) {
    std::string base = stem.substr(0, stem.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const bool numbered = base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
                          base[3] >= '1' && base[3] <= '9';
    if (numbered || base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return "_" + stem;
    return stem;
}
#endif

}  // namespace

std::string file_name_form_of_title(std::string_view title) {
    std::string stem = cut_at_character(replaced_forbidden(undisguised_name(title)), kLongestTitleBytes);
#ifdef _WIN32
    stem = not_a_device(std::move(stem));
#endif
    return stem;
}

std::string free_video_file_name(std::string_view title, std::string_view ext, const fs::path& dir) {
    const std::string stem = file_name_form_of_title(title);
    const std::string extension = cut_at_character(replaced_forbidden(undisguised_name(ext)), kLongestExtensionBytes);
    std::string name = stem + "." + extension;
    for (long long number = 1; is_taken(dir, name); ++number) {
        name = stem + "-" + std::to_string(number) + "." + extension;
    }
    return name;
}

}  // namespace plumo
