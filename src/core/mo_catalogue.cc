#include "mo_catalogue.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace plumo {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kSwappedMagic = 0xde120495;
constexpr std::size_t kHeaderBytes = 28;
// Far beyond any program's catalogue; a bigger file is not read into memory.
constexpr std::uintmax_t kLargestCatalogue = 16 * 1024 * 1024;
// The separator of a message context from its text; such entries are not looked up here.
constexpr char kContextSeparator = '\x04';

class Reader {
public:
    Reader(const std::string& bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}

    std::optional<std::uint32_t> word(std::size_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
        unsigned char b[4];
        std::memcpy(b, bytes_.data() + offset, 4);
        if (swapped_) return std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[0]) << 24;
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
    }

    // The string that entry `index` of the table at `table` describes: its length and
    // offset, the bytes in the file and a terminating NUL after them.
    std::optional<std::string> string_at(std::uint32_t table, std::uint32_t index) const {
        const std::uint64_t entry = std::uint64_t(table) + std::uint64_t(index) * 8;
        if (entry > bytes_.size()) return std::nullopt;
        auto length = word(static_cast<std::size_t>(entry));
        auto offset = word(static_cast<std::size_t>(entry) + 4);
        if (!length || !offset) return std::nullopt;
        if (std::uint64_t(*offset) + *length >= bytes_.size()) return std::nullopt;
        if (bytes_[*offset + *length] != '\0') return std::nullopt;
        return bytes_.substr(*offset, *length);
    }

private:
    const std::string& bytes_;
    const bool swapped_;
};

std::optional<MoCatalogue> failed(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return std::nullopt;
}

}  // namespace

std::optional<MoCatalogue> MoCatalogue::parse(const std::string& bytes, std::string* error) {
    if (bytes.size() < kHeaderBytes) return failed(error, "too short for a message catalogue");
    const auto magic = Reader(bytes, false).word(0);
    if (magic != kMagic && magic != kSwappedMagic) return failed(error, "not a message catalogue");
    const Reader reader(bytes, magic == kSwappedMagic);
    const auto revision = reader.word(4);
    const auto count = reader.word(8);
    const auto originals = reader.word(12);
    const auto translated = reader.word(16);
    if (!revision || !count || !originals || !translated) return failed(error, "damaged header");
    // Major revisions other than 0 and 1 may be laid out otherwise.
    if ((*revision >> 16) > 1) return failed(error, "unknown catalogue revision");
    // Each entry needs its 8 bytes in both tables, which the file must hold.
    if (std::uint64_t(*count) * 8 > bytes.size()) return failed(error, "damaged tables");

    auto translations = std::make_shared<std::unordered_map<std::string, std::string>>();
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto original = reader.string_at(*originals, i);
        auto translation = reader.string_at(*translated, i);
        if (!original || !translation) return failed(error, "an entry points outside the file");
        // The header (empty key) and texts with a context are not looked up by their text.
        if (original->empty() || original->find(kContextSeparator) != std::string::npos) continue;
        // A text with a plural form: the key is the singular, the answer its first form.
        const std::string key = original->substr(0, original->find('\0'));
        std::string answer = translation->substr(0, translation->find('\0'));
        if (answer.empty()) continue;
        translations->emplace(key, std::move(answer));
    }
    MoCatalogue catalogue;
    catalogue.translations_ = std::move(translations);
    return catalogue;
}

std::optional<MoCatalogue> MoCatalogue::load(const std::filesystem::path& file, std::string* error) {
    std::error_code size_error;
    const std::uintmax_t size = std::filesystem::file_size(file, size_error);
    if (size_error) return failed(error, size_error.message());
    if (size > kLargestCatalogue) return failed(error, "too large for a message catalogue");
    std::ifstream in(file, std::ios::binary);
    if (!in) return failed(error, "cannot be read");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failed(error, "cannot be read");
    return parse(bytes, error);
}

const char* MoCatalogue::lookup(const char* text) const {
    if (!text || !translations_) return text;
    auto found = translations_->find(text);
    return found == translations_->end() ? text : found->second.c_str();
}

std::optional<MoCatalogue> find_catalogue(const std::filesystem::path& locale_folder,
                                          const std::string& locale_name, const std::string& domain) {
    std::vector<std::string> names{locale_name};
    if (const auto underscore = locale_name.find('_'); underscore != std::string::npos && underscore > 0) {
        names.push_back(locale_name.substr(0, underscore));
    }
    for (const std::string& name : names) {
        // A name that could leave the folder is no locale name.
        if (name.empty() || name.find_first_of("/\\.:") != std::string::npos) continue;
        const std::filesystem::path file = locale_folder / name / "LC_MESSAGES" / (domain + ".mo");
        std::error_code missing;
        if (!std::filesystem::is_regular_file(file, missing)) continue;
        if (auto catalogue = MoCatalogue::load(file, nullptr)) return catalogue;
    }
    return std::nullopt;
}

}  // namespace plumo
