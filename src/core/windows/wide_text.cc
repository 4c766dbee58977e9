/*
 * Converts text between UTF-8 and UTF-16 and reads environment variables and system messages
 * through the W functions. Both conversions call the system twice, first for the length and then
 * to fill a string of that size; the path, environment and error functions are built on them.
 */
#include "windows/wide_text.h"

#include <windows.h>

namespace plumo {

std::wstring wide_from_utf8(std::string_view text) {
    // The system functions treat a length of 0 as an error, so empty text returns early.
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide_from_utf8(text)); }

std::string utf8_from_path(const std::filesystem::path& path) { return utf8_from_wide(path.native()); }

std::string environment_text(const char* name) {
    const std::wstring wide_name = wide_from_utf8(name);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (length == 0) return {};
    std::wstring value(length, L'\0');
    // The first call counts the terminating zero, the second does not: a value of 4 characters
    // gives 5, then 4, and the resize drops the extra one.
    value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), length));
    return utf8_from_wide(value);
}

std::string system_error_text(unsigned long error_number) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error_number, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 ? utf8_from_wide(std::wstring_view(buffer, length)) : std::string();
    // The system allocated the buffer, and `text` already has its copy. If no message was found
    // the pointer is still null, which LocalFree accepts.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "system error " + std::to_string(error_number) : text;
}

}  // namespace plumo
