// plumo-tray on Windows (tray_windows): shows Plumo's icon in the notification area while the
// main program runs in the background, and reports the choices of its menu over the tray
// channel. Started by the main program with the two translated menu labels and the channel
// key in its environment; it ends at once when no main program listens or tray.png is
// missing, and when the main program kills it or closes the channel.
//
// The icon lives on a hidden window of its own; a right click (or the keyboard's menu key)
// on the icon opens the menu of the two labels, with no default entry, so a plain click does
// nothing.
#include "log.h"
#include "tray_channel.h"
#include "tray_connect.h"

#include <winsock2.h>
#include <windows.h>
// After windows.h, which they need.
#include <gdiplus.h>
#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace plumo;

constexpr const wchar_t* kWindowClass = L"PlumoTrayWindow";
constexpr UINT kIconMessage = WM_APP + 1;    // the notification area's messages about the icon
constexpr UINT kChannelClosed = WM_APP + 2;  // the main program has closed the channel
constexpr UINT kIconId = 1;
constexpr UINT kShowCommand = 1;
constexpr UINT kQuitCommand = 2;

void fail(const std::string& reason) { log_line("plumo-tray: " + reason); }

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
    return result;
}

// The folder of this program's own file, links resolved: tray.png lies beside it, wherever
// the program was started from.
std::filesystem::path program_folder() {
    std::wstring module(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()))) >= module.size()) {
        module.resize(module.size() * 2);
    }
    module.resize(length);
    HANDLE file = CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        std::wstring real(MAX_PATH, L'\0');
        DWORD got = GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED);
        if (got >= real.size()) {
            real.resize(got + 1);
            got = GetFinalPathNameByHandleW(file, real.data(), static_cast<DWORD>(real.size()), FILE_NAME_NORMALIZED);
        }
        CloseHandle(file);
        if (got > 0 && got < real.size()) {
            real.resize(got);
            if (real.rfind(L"\\\\?\\UNC\\", 0) == 0) real = L"\\\\" + real.substr(8);
            else if (real.rfind(L"\\\\?\\", 0) == 0) real = real.substr(4);
            return std::filesystem::path(real).parent_path();
        }
    }
    return std::filesystem::path(module).parent_path();
}

// The icon from a PNG file, through GDI+; null when the file is missing or no image.
class IconImage {
public:
    explicit IconImage(const std::filesystem::path& file) {
        Gdiplus::GdiplusStartupInput input;
        if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) return;
        started_ = true;
        std::error_code missing;
        if (!std::filesystem::is_regular_file(file, missing)) return;
        Gdiplus::GpBitmap* bitmap = nullptr;
        if (Gdiplus::DllExports::GdipCreateBitmapFromFile(file.c_str(), &bitmap) != Gdiplus::Ok || !bitmap) return;
        Gdiplus::DllExports::GdipCreateHICONFromBitmap(bitmap, &icon_);
        Gdiplus::DllExports::GdipDisposeImage(bitmap);
    }
    ~IconImage() {
        if (icon_) DestroyIcon(icon_);
        if (started_) Gdiplus::GdiplusShutdown(token_);
    }
    IconImage(const IconImage&) = delete;
    IconImage& operator=(const IconImage&) = delete;
    HICON get() const { return icon_; }

private:
    ULONG_PTR token_ = 0;
    bool started_ = false;
    HICON icon_ = nullptr;
};

struct Tray {
    TrayChannelClient* channel = nullptr;
    std::wstring show_label;
    std::wstring quit_label;
};

Tray* tray_of(HWND window) { return reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

void send(HWND window, const char* message) {
    Tray* tray = tray_of(window);
    if (Status sent = tray->channel->send(message); !sent.ok()) {
        // Plumo is gone; there is nothing left to show.
        fail(sent.message());
        DestroyWindow(window);
    }
}

void tray_action_show(HWND window) { send(window, "show"); }
void tray_action_quit(HWND window) { send(window, "quit"); }

void open_menu(HWND window) {
    Tray* tray = tray_of(window);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kShowCommand, tray->show_label.c_str());
    AppendMenuW(menu, MF_STRING, kQuitCommand, tray->quit_label.c_str());
    POINT where{};
    GetCursorPos(&where);
    // The menu closes again when the user clicks elsewhere only if its window is in front.
    SetForegroundWindow(window);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, where.x, where.y, 0, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen == kShowCommand) tray_action_show(window);
    if (chosen == kQuitCommand) tray_action_quit(window);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case kIconMessage:
        if (LOWORD(lparam) == WM_RBUTTONUP || LOWORD(lparam) == WM_CONTEXTMENU) open_menu(window);
        return 0;
    case kChannelClosed:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The two labels, as Windows split the command line.
std::optional<std::pair<std::wstring, std::wstring>> labels() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::optional<std::pair<std::wstring, std::wstring>> result;
    if (arguments && count == 3) result = std::make_pair(std::wstring(arguments[1]), std::wstring(arguments[2]));
    if (arguments) LocalFree(arguments);
    return result;
}

}  // namespace

int main() {
    const auto menu_labels = labels();
    if (!menu_labels) {
        fail("usage: plumo-tray SHOW-LABEL QUIT-LABEL");
        return 2;
    }
    std::string error;
    std::unique_ptr<TrayChannelClient> channel = plumo::tray::connect_to_main_program(&error);
    if (!channel) {
        fail(error);
        return 1;
    }

    const std::filesystem::path image = program_folder() / "tray.png";
    IconImage icon(image);
    if (!icon.get()) {
        fail("no icon image in " + narrow(image.wstring()));
        return 1;
    }

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class)) {
        fail("cannot register the window class");
        return 1;
    }
    // Never shown: it takes the icon's messages and owns the menu.
    HWND window = CreateWindowExW(0, kWindowClass, L"Plumo", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (!window) {
        fail("cannot create the tray window");
        return 1;
    }
    Tray tray{channel.get(), menu_labels->first, menu_labels->second};
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tray));

    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon.get();
    wcsncpy(data.szTip, L"Plumo", sizeof data.szTip / sizeof data.szTip[0] - 1);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
        fail("the notification area does not take the icon");
        DestroyWindow(window);
        return 1;
    }
    log_line("plumo-tray: icon shown");

    // Plumo sends nothing: the channel turns readable only when Plumo closes it.
    const SOCKET socket = static_cast<SOCKET>(channel->fd());
    std::thread watcher([socket, window] {
        char buffer[64];
        while (::recv(socket, buffer, sizeof buffer, 0) > 0) {
        }
        PostMessageW(window, kChannelClosed, 0, 0);
    });

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Shell_NotifyIconW(NIM_DELETE, &data);
    // The watcher ends with the connection.
    ::shutdown(socket, SD_BOTH);
    watcher.join();
    return 0;
}
