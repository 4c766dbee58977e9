// A program the Windows tests start as a child, in one of a few modes:
//   echo ARGS...         prints its arguments, as the system split its command line, as one
//                        JSON list (UTF-8), then its working folder and PLUMO_CHILD_TEST
//   exit N               ends with exit code N
//   sleep                sleeps for a minute
//   tick FILE            writes a growing count into FILE every 10 ms, for a minute
//   spawn-sleeper        starts `child-helper sleep` as its own child, prints its pid, sleeps
//   orphan               starts `child-helper sleep` (to die with this program), prints its
//                        pid and then ends itself at once, the way a crash would
#include "child_process.h"
#include "json_text.h"
#include "windows/wide_text.h"

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) result.push_back(plumo::utf8_from_wide(list[i]));
    LocalFree(list);
    return result;
}

std::string own_path() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return plumo::utf8_from_wide(std::wstring_view(buffer, length));
}

std::string variable(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    return length > 0 && length < 4096 ? plumo::utf8_from_wide(std::wstring_view(buffer, length)) : "<unset>";
}

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::unique_ptr<plumo::ChildProcess> start_sleeper(bool die_with_parent) {
    plumo::ChildOptions options;
    options.die_with_parent = die_with_parent;
    std::string error;
    auto child = plumo::ChildProcess::start({own_path(), "sleep"}, options, &error);
    if (!child) print_line("error " + error);
    return child;
}

}  // namespace

int main() {
    const std::vector<std::string> argv = arguments();
    const std::string mode = argv.size() > 1 ? argv[1] : "";
    if (mode == "echo") {
        plumo::Json list = plumo::Json::array();
        for (std::size_t i = 2; i < argv.size(); ++i) list.push_back(argv[i]);
        print_line(plumo::to_json_text(list));
        wchar_t folder[MAX_PATH];
        const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
        print_line(plumo::utf8_from_wide(std::wstring_view(folder, length)));
        print_line(variable(L"PLUMO_CHILD_TEST"));
        return 0;
    }
    if (mode == "exit" && argv.size() > 2) return std::stoi(argv[2]);
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (mode == "tick" && argv.size() > 2) {
        const std::filesystem::path file = plumo::path_from_utf8(argv[2]);
        for (long long count = 0; count < 6000; ++count) {
            std::ofstream(file, std::ios::trunc) << count;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    if (mode == "spawn-sleeper" || mode == "orphan") {
        auto child = start_sleeper(mode == "orphan");
        if (!child) return 2;
        print_line(std::to_string(child->pid()));
        if (mode == "orphan") TerminateProcess(GetCurrentProcess(), 3);
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    return 64;
}
