// The Windows tray program under Wine and Xvfb, driven as a user would: its icon's menu is
// opened through the icon's own message, an entry is chosen with SendInput's keys, and what
// arrives on a tray channel server that plays the main program is checked.
#include "sandbox.h"
#include "tray_channel.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tray program's window class and the message its icon sends it (tray_windows.cc).
constexpr const wchar_t* kTrayWindowClass = L"PlumoTrayWindow";
constexpr UINT kIconMessage = WM_APP + 1;
// The system's class of popup menu windows.
constexpr const wchar_t* kMenuWindowClass = L"#32768";

fs::path tray_program() {
    const char* path = std::getenv("PLUMO_TRAY_PROGRAM");
    return path ? fs::path(path) : fs::path();
}

// A started tray program, ended with the test.
class TrayProcess {
public:
    TrayProcess(const fs::path& program, const std::wstring& show, const std::wstring& quit, const std::string& key) {
        _putenv_s(kTrayKeyEnvironment, key.c_str());
        std::wstring command = L"\"" + program.wstring() + L"\" \"" + show + L"\" \"" + quit + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        started_ = CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &process);
        _putenv_s(kTrayKeyEnvironment, "");
        if (started_) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
        }
    }
    ~TrayProcess() {
        if (!process_) return;
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, 5000);
        CloseHandle(process_);
    }
    bool started() const { return started_; }
    bool running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    // The exit status once it has ended within `limit`; nothing while it runs.
    std::optional<DWORD> ended_within(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        return status;
    }

private:
    bool started_ = false;
    HANDLE process_ = nullptr;
};

template <typename Find>
auto wait_for(Find find, std::chrono::milliseconds limit = 10s) -> decltype(find()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto found = find()) return found;
        if (std::chrono::steady_clock::now() > deadline) return {};
        std::this_thread::sleep_for(50ms);
    }
}

void press(WORD key) {
    INPUT inputs[2] = {};
    inputs[0].type = inputs[1].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = inputs[1].ki.wVk = key;
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, inputs, sizeof(INPUT));
    std::this_thread::sleep_for(100ms);
}

class WindowsTrayProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tray_program().empty()) << "PLUMO_TRAY_PROGRAM names the tray program";
        std::string error;
        server = TrayChannelServer::open(key, &error);
        ASSERT_TRUE(server) << error;
    }

    // Opens the icon's menu as a right click on it does; true once the menu is up.
    bool open_menu(HWND tray_window) {
        PostMessageW(tray_window, kIconMessage, 1, WM_RBUTTONUP);
        return wait_for([] { return FindWindowW(kMenuWindowClass, nullptr); }) != nullptr;
    }
    // Chooses the entry at `position` of the open menu with the keyboard.
    void choose(int position) {
        for (int i = 0; i <= position; ++i) press(VK_DOWN);
        press(VK_RETURN);
        wait_for([] { return FindWindowW(kMenuWindowClass, nullptr) ? nullptr : reinterpret_cast<HWND>(1); });
    }
    std::optional<std::string> next_message() {
        auto message = std::async(std::launch::async, [&] { return server->receive(); });
        if (message.wait_for(10s) != std::future_status::ready) {
            server->stop();
            return std::nullopt;
        }
        return message.get();
    }

    const std::string key = make_tray_key();
    std::unique_ptr<TrayChannelServer> server;
};

TEST_F(WindowsTrayProgram, ItsMenuSendsShowAndQuitOnTheTrayChannel) {
    TrayProcess tray(tray_program(), L"Anzeigen", L"Beenden", key);
    ASSERT_TRUE(tray.started());
    ASSERT_TRUE(server->accept_peer([&] { return tray.running(); }));
    HWND window = wait_for([] { return FindWindowW(kTrayWindowClass, nullptr); });
    ASSERT_TRUE(window);

    // A plain click, or a double click, on the icon opens nothing: no entry is the default.
    PostMessageW(window, kIconMessage, 1, WM_LBUTTONUP);
    PostMessageW(window, kIconMessage, 1, WM_LBUTTONDBLCLK);
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(FindWindowW(kMenuWindowClass, nullptr));

    // (Wine keeps a menu's entries in the process that made it, so their labels cannot be
    // read from here; the order of the entries is what the keys below choose.)
    ASSERT_TRUE(open_menu(window));
    choose(0);
    EXPECT_EQ(next_message(), "show");

    // Twice in a row: each choice is its own message, in order.
    ASSERT_TRUE(open_menu(window));
    choose(0);
    EXPECT_EQ(next_message(), "show");

    ASSERT_TRUE(open_menu(window));
    choose(1);
    EXPECT_EQ(next_message(), "quit");
    // "Quit" does not end the tray program; the main program's exit does.
    EXPECT_TRUE(tray.running());

    // When the main program closes the channel the tray program ends.
    server.reset();
    EXPECT_EQ(tray.ended_within(10s), std::optional<DWORD>(0));
}

TEST_F(WindowsTrayProgram, WithoutItsImageItEndsWithoutAnIcon) {
    TempDir dir;
    const fs::path alone = dir.path() / "plumo-tray.exe";
    fs::copy_file(tray_program(), alone);
    TrayProcess tray(alone, L"Show", L"Quit", key);
    ASSERT_TRUE(tray.started());
    // It links, finds no tray.png beside itself and ends.
    EXPECT_TRUE(server->accept_peer([&] { return tray.running(); }));
    EXPECT_EQ(tray.ended_within(20s), std::optional<DWORD>(1));
    EXPECT_FALSE(FindWindowW(kTrayWindowClass, nullptr));
}

TEST(WindowsTrayProgramAlone, WithoutAMainProgramItEndsAtOnce) {
    ASSERT_FALSE(tray_program().empty());
    TrayProcess tray(tray_program(), L"Show", L"Quit", make_tray_key());
    ASSERT_TRUE(tray.started());
    EXPECT_EQ(tray.ended_within(20s), std::optional<DWORD>(1));
    EXPECT_FALSE(FindWindowW(kTrayWindowClass, nullptr));
}

}  // namespace
}  // namespace plumo::test
