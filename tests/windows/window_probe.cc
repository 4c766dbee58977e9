/*
 * Looks at and drives other processes' windows from a test, through the Win32 API alone. Process
 * ids found by executable name lead to a process's modules, command line and visible windows; a
 * window handle then serves for clicking, measuring or closing. The process queries return an
 * empty list when the system refuses them, so a caller cannot tell refusal from finding nothing.
 * Two further helpers save the screen as a bitmap and build a minimal environment for a started
 * program. Nothing is kept between calls.
 */
#include "window_probe.h"

#include "windows/wide_text.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <map>
#include <thread>

namespace plumo::test {

namespace {

// Folds A to Z only; other bytes, those of multi-byte UTF-8 characters included, stay as they are.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// Carries the wanted process and title into the `EnumWindows` callback and the match back out;
// `found` stays null until a window fits.
struct WindowSearch {
    DWORD pid;
    std::wstring title;
    HWND found = nullptr;
};

// TRUE asks `EnumWindows` for the next window and FALSE ends the enumeration, so the first match
// is kept. The title matches as a substring, with case: "Plumo" finds "Plumo layout check".
BOOL CALLBACK look_at_window(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<WindowSearch*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->pid || !IsWindowVisible(window)) return TRUE;
    // Holds 511 characters and the terminator; text beyond that is cut and cannot match.
    wchar_t title[512];
    const int length = GetWindowTextW(window, title, 512);
    if (std::wstring_view(title, static_cast<std::size_t>(length)).find(search->title) == std::wstring_view::npos) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

}  // namespace

// Compares the bare executable name without regard to ASCII case and returns every match, since
// several processes can share a name.
std::vector<DWORD> processes_named(const std::string& name) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    // The size must be set before the first call, or `Process32FirstW` fails.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (lower(utf8_from_wide(entry.szExeFile)) == lower(name)) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

// Gives full paths rather than names, so a caller can tell which folder a DLL was loaded from. The
// executable itself is among them.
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

// Looks before it checks the deadline, so even a zero timeout gets one look. Between looks it
// sleeps 100 ms, so the return can come slightly after the deadline.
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

// Unlike the search by title, the callback goes on to the end and collects each visible top-level
// window. The lambda captures nothing, as a Win32 callback must, so its state travels through
// LPARAM.
std::vector<HWND> windows_of(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search->pid && IsWindowVisible(window)) search->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Posts the request and returns at once; the window may still exist afterwards, so a caller has to
// wait for its end separately.
void close_window(HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }

std::vector<std::string> command_line_of(DWORD pid) {
    std::vector<std::string> arguments;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process) return arguments;
    // Read where the process keeps it: its PEB's parameters' CommandLine.
    using Query = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    // Looked up by name at run time; a null result is caught by the condition below and leaves the
    // list empty.
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    std::wstring text;
    // Each step yields the address the next one reads: the PEB's, then the parameters', then the
    // text's. These are addresses in the other process, so they must go through
    // `ReadProcessMemory` and never be dereferenced here. The `&&` chain stops at the first
    // failure.
    if (query && query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0 &&
        ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) &&
        ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
        // `Length` counts bytes, not characters: 44 bytes make 22 `wchar_t`.
        text.resize(parameters.CommandLine.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length,
                               nullptr)) {
            text.clear();
        }
    }
    CloseHandle(process);
    int count = 0;
    // Needed because `CommandLineToArgvW` answers an empty string with the path of the calling
    // program, which would pass for the other process's argument.
    if (!text.empty()) {
        if (LPWSTR* split = CommandLineToArgvW(text.c_str(), &count)) {
            for (int i = 0; i < count; ++i) arguments.push_back(utf8_from_wide(split[i]));
            // The array and its strings are one block, so a single `LocalFree` releases them,
            // after the copies are made.
            LocalFree(split);
        }
    }
    return arguments;
}

// Takes `x` and `y` in the window's client area and converts them to screen coordinates. The input
// goes to whatever lies at that point, so the window is brought to the front first.
void click_at(HWND window, int x, int y) {
    SetForegroundWindow(window);
    POINT point{x, y};
    ClientToScreen(window, &point);
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        // Absolute mouse input runs from 0 to 65535 across the primary screen, whatever its
        // resolution. At a width of 1024, x = 512 gives (33553920 + 512) / 1023 = 32800, and the
        // last column, 1023, gives 65535.
        input.mi.dx = static_cast<LONG>((point.x * 65535 + width / 2) / (width - 1));
        input.mi.dy = static_cast<LONG>((point.y * 65535 + height / 2) / (height - 1));
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    // The move first, on its own, so that the toolkit knows what lies under the pointer.
    SendInput(1, &inputs[0], sizeof(INPUT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendInput(1, &inputs[1], sizeof(INPUT));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SendInput(1, &inputs[2], sizeof(INPUT));
}

// `area` starts zeroed, so a failed call, as for a window already gone, yields 0 by 0.
SIZE client_size(HWND window) {
    RECT area{};
    GetClientRect(window, &area);
    return SIZE{area.right - area.left, area.bottom - area.top};
}

// Does nothing unless PLUMO_SCREENSHOT_DIR is set and not empty, so tests can call it
// unconditionally.
void save_screen_picture(const std::string& name) {
    const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    // A positive height means rows run from the bottom up, the usual order in a BMP file, so the
    // pixels are written as they come.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Rows of a bitmap are padded to a multiple of four bytes: 1366 pixels take 4098 bytes and are
    // stored in 4100.
    const DWORD row = static_cast<DWORD>((width * 3 + 3) & ~3);
    std::vector<char> pixels(static_cast<std::size_t>(row) * static_cast<std::size_t>(height));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
    // The old bitmap goes back first, because one still selected into a device context cannot be
    // deleted.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4d42;
    // The pixels start right after both headers: 14 + 40 = 54 bytes.
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(std::filesystem::path(wide_from_utf8(folder)) / (name + ".bmp"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

// PATH holds just the system folder and its parent, such as C:\windows\system32;C:\windows, so a
// DLL missing beside the program is not picked up from a development folder. The profile variables
// all point below `home`, which keeps a program that follows them out of the real user's data.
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
