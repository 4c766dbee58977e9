// Checks of the Windows platform pieces, run under Wine by tests/windows/run-checks:
//   platform_check autostart                 the Run key value set, replaced, removed
//   platform_check shutdown                  "shutdown -s -t 0" through an injected runner
//   platform_check installer INSTALLER PROGRAM
//                                            starts the installer command for real and waits
//                                            for the two to leave their records
//   platform_check [record] [/SILENT ...]    (as a fake installer or program) appends its
//                                            arguments to the file PLUMO_CHECK_RECORD names
#include "platform/autostart_util.h"
#include "platform/shutdown.h"
#include "platform/windows/pending_installer.h"
#include "platform/windows/shutdown_runner.h"

#include <windows.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

int failures = 0;

void expect(bool condition, const std::string& what) {
    std::cout << (condition ? "ok   " : "FAIL ") << what << std::endl;
    if (!condition) ++failures;
}

std::wstring run_value(bool* present) {
    wchar_t data[4096];
    DWORD bytes = sizeof data;
    DWORD type = 0;
    const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                      L"PlumoAutostart", RRF_RT_ANY, &type, data, &bytes);
    *present = read == ERROR_SUCCESS && type == REG_SZ;
    return *present ? std::wstring(data) : std::wstring();
}

std::wstring own_path() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // As the fake installer (its first argument is /SILENT) or the program started again.
    if (command == "record" || command == "/SILENT" || argc == 1) {
        const char* record = std::getenv("PLUMO_CHECK_RECORD");
        if (!record) return 2;
        std::ofstream out(record, std::ios::app);
        out << "run";
        for (int i = command == "record" ? 2 : 1; i < argc; ++i) out << " [" << argv[i] << "]";
        out << "\n";
        // An installer's success lets the program start again.
        return 0;
    }
    if (command == "autostart") {
        bool present = false;
        plumo::unset_autostart();
        expect(plumo::unset_autostart() == 1, "removing a missing entry is a failure (1)");
        expect(plumo::set_autostart() == 0, "set_autostart answers 0");
        const std::wstring value = run_value(&present);
        expect(present && value == L"\"" + own_path() + L"\"", "the Run key holds PlumoAutostart = the quoted path");
        expect(plumo::set_autostart() == 0, "setting it again answers 0");
        expect(plumo::unset_autostart() == 0, "unset_autostart answers 0");
        run_value(&present);
        expect(!present, "the value is gone");
        return failures;
    }
    if (command == "shutdown") {
        std::string seen;
        plumo::set_power_off_runner([&](const std::string& arguments) {
            seen = arguments;
            return plumo::Status::success();
        });
        std::string answer = "(none)";
        plumo::request_power_off([&](const std::string& failure) { answer = failure; });
        expect(seen == "/d /c shutdown -s -t 0", "the interpreter is given \"shutdown -s -t 0\": " + seen);
        expect(answer.empty(), "a started shut-down answers without a failure");
        plumo::set_power_off_runner([](const std::string&) { return plumo::Status::failure("refused"); });
        plumo::request_power_off([&](const std::string& failure) { answer = failure; });
        expect(answer == "refused", "a runner's failure is the answer");
        return failures;
    }
    if (command == "installer" && argc == 4) {
        const plumo::Status started = plumo::start_pending_installer(argv[2], argv[3]);
        expect(started.ok(), "the installer command starts: " + started.message());
        return failures;
    }
    std::cout << "usage" << std::endl;
    return 2;
}
