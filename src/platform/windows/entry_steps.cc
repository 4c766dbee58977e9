#include "platform/windows/entry_steps.h"

#include "json_text.h"
#include "mo_catalogue.h"
#include "stringstorage.h"
#include "windows_language.h"

#include <glib.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <iostream>
#include <memory>
#include <vector>

namespace plumo {

namespace fs = std::filesystem;

namespace {

std::string utf8(const std::wstring& text) {
    std::unique_ptr<gchar, decltype(&g_free)> converted(
        g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.c_str()), static_cast<glong>(text.size()), nullptr,
                        nullptr, nullptr),
        &g_free);
    return converted ? std::string(converted.get()) : std::string();
}

std::vector<std::wstring> command_line_arguments() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> list;
    if (!arguments) return list;
    for (int i = 0; i < count; ++i) list.emplace_back(arguments[i]);
    LocalFree(arguments);
    return list;
}

std::string as_handed_over(const std::wstring& argument, const fs::path& started_in) {
    const std::string text = utf8(argument);
    if (text.find("://") != std::string::npos || text.rfind("magnet:", 0) == 0) return text;
    const fs::path path(argument);
    if (path.empty() || path.is_absolute() || started_in.empty()) return text;
    return utf8_path((started_in / path).lexically_normal());
}

}  // namespace

std::string utf8_path(const fs::path& path) { return utf8(path.wstring()); }

fs::path program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> install_user_language(const fs::path& locale_folder, const std::string& domain) {
    const LANGID language = GetUserDefaultUILanguage();
    const std::optional<std::string> name = windows_locale_name(language);
    std::cout << (name ? *name : "") << std::endl;
    if (!name) return std::nullopt;
    if (std::optional<MoCatalogue> catalogue = find_catalogue(locale_folder, *name, domain)) {
        auto shared = std::make_shared<MoCatalogue>(std::move(*catalogue));
        stringstorage::setstrings_win([shared](const char* text) { return shared->lookup(text); });
    }
    return name;
}

std::string startup_argument_list(const fs::path& started_in) {
    Json arguments = Json::array();
    const std::vector<std::wstring> command_line = command_line_arguments();
    for (std::size_t i = 0; i < command_line.size(); ++i) {
        arguments.push_back(i == 0 ? utf8(command_line[i]) : as_handed_over(command_line[i], started_in));
    }
    return to_json_text(arguments);
}

}  // namespace plumo
