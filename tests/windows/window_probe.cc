#include "window_probe.h"

#include "windows/wide_text.h"

#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

namespace plumo::test {

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

struct WindowSearch {
    DWORD pid;
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK look_at_window(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->pid || !IsWindowVisible(window)) return TRUE;
    wchar_t title[512];
    const int length = GetWindowTextW(window, title, 512);
    if (std::wstring_view(title, static_cast<std::size_t>(length)).find(search->title) == std::wstring_view::npos) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

}  // namespace

std::vector<DWORD> processes_named(const std::string& name) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lower(utf8_from_wide(entry.szExeFile)) == lower(name)) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

std::vector<std::string> modules_of(DWORD pid) {
    std::vector<std::string> modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        modules.push_back(utf8_from_wide(entry.szExePath));
    }
    CloseHandle(snapshot);
    return modules;
}

std::optional<HWND> wait_for_window(DWORD pid, const std::string& title, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WindowSearch search{pid, wide_from_utf8(title)};
    while (true) {
        EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void close_window(HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }

std::map<std::string, std::string> bare_environment(const std::string& home) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const std::string system_folder = utf8_from_wide(std::wstring_view(system, length));
    const std::string windows_folder = std::filesystem::path(system_folder).parent_path().string();
    return {
        {"PATH", system_folder + ";" + windows_folder},
        {"WINEPATH", ""},
        {"HOME", home},
        {"USERPROFILE", home},
        {"APPDATA", home + "\\AppData\\Roaming"},
        {"LOCALAPPDATA", home + "\\AppData\\Local"},
    };
}

}  // namespace plumo::test
