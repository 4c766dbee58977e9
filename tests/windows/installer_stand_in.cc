// A stand-in for the update installer, downloaded and started by plumomain.exe as the real
// one would be. It appends to the file PLUMO_CHECK_RECORD one line with what follows its own
// name on its command line, as the command interpreter gave it, and one line telling whether
// the engine (aria2c.exe) still ran. Then it installs the "new version", as an installer
// does once the old program has ended: it waits until no plumomain.exe runs and copies the
// program PLUMO_CHECK_NEW_PROGRAM over plumomain.exe in the folder PLUMO_CHECK_INSTALL_INTO.
// Win32 calls only, linked statically: it runs from the download folder, beside no DLL.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

bool runs(const wchar_t* program) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        found = lstrcmpiW(entry.szExeFile, program) == 0;
    }
    CloseHandle(snapshot);
    return found;
}

// The command line after the program's own name (quoted or not), without the blanks around
// it (the interpreter hands on the one before its "&&").
std::wstring arguments_as_given() {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    std::wstring arguments = line;
    while (!arguments.empty() && (arguments.back() == L' ' || arguments.back() == L'\t')) arguments.pop_back();
    return arguments;
}

void append_line(const std::wstring& record, const std::wstring& text) {
    HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::wstring line = text + L"\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int main() {
    const std::wstring record = variable(L"PLUMO_CHECK_RECORD");
    if (record.empty()) return 2;
    append_line(record, L"installer " + arguments_as_given());
    append_line(record, runs(L"aria2c.exe") ? L"engine running" : L"engine ended");

    for (int waited = 0; runs(L"plumomain.exe"); waited += 100) {
        if (waited > 120000) {
            append_line(record, L"plumomain.exe did not end");
            return 3;
        }
        Sleep(100);
    }
    const std::wstring target = variable(L"PLUMO_CHECK_INSTALL_INTO") + L"\\plumomain.exe";
    if (!CopyFileW(variable(L"PLUMO_CHECK_NEW_PROGRAM").c_str(), target.c_str(), FALSE)) {
        append_line(record, L"cannot install: error " + std::to_wstring(GetLastError()));
        return 4;
    }
    append_line(record, L"installed");
    return 0;
}
