// A gettext message catalogue (a compiled .mo file) read into memory, for a system whose C
// library has no catalogue of the program's own: the Windows entry loads the one for the
// user's language from the program's `locale` folder and looks every text up in it.
#pragma once

#include "status.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace plumo {

class MoCatalogue {
public:
    // Reads a .mo file; a file that is not one, or whose tables point outside it, gives
    // nothing and the reason.
    static std::optional<MoCatalogue> load(const std::filesystem::path& file, std::string* error);
    // The same from the file's bytes.
    static std::optional<MoCatalogue> parse(const std::string& bytes, std::string* error);

    // The translation of `text`, or `text` itself when the catalogue has none. The answer
    // lives as long as the catalogue (or as `text`).
    const char* lookup(const char* text) const;
    std::size_t size() const { return translations_->size(); }

private:
    MoCatalogue() = default;
    std::shared_ptr<const std::unordered_map<std::string, std::string>> translations_;
};

// The catalogue of `domain` for `locale_name` (such as de_DE) in the standard layout under
// `locale_folder`: <locale_folder>/de_DE/LC_MESSAGES/<domain>.mo, else the language alone,
// <locale_folder>/de/LC_MESSAGES/<domain>.mo. Nothing when neither is there or readable.
std::optional<MoCatalogue> find_catalogue(const std::filesystem::path& locale_folder,
                                          const std::string& locale_name, const std::string& domain);

}  // namespace plumo
