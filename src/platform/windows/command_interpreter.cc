#include "platform/windows/command_interpreter.h"

#include <glib.h>
#include <windows.h>

#include <memory>

namespace plumo {

namespace {

std::wstring wide(const std::string& text) {
    std::unique_ptr<gunichar2, decltype(&g_free)> converted(
        g_utf8_to_utf16(text.c_str(), static_cast<glong>(text.size()), nullptr, nullptr, nullptr), &g_free);
    return converted ? std::wstring(reinterpret_cast<const wchar_t*>(converted.get())) : std::wstring();
}

std::string system_error_text(DWORD error) {
    std::unique_ptr<gchar, decltype(&g_free)> text(g_win32_error_message(static_cast<gint>(error)), &g_free);
    return text ? text.get() : "error " + std::to_string(error);
}

// This environment with `additions` set, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& additions) {
    std::wstring block;
    std::vector<std::wstring> added_names;
    for (const auto& [name, value] : additions) added_names.push_back(wide(name));
    if (LPWCH current = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = current; *entry; entry += wcslen(entry) + 1) {
            const std::wstring text(entry);
            bool replaced = false;
            for (const std::wstring& name : added_names) {
                replaced = replaced || (text.size() > name.size() && text[name.size()] == L'=' &&
                                        CompareStringOrdinal(text.c_str(), static_cast<int>(name.size()), name.c_str(),
                                                             static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
            }
            if (!replaced) block += text + L'\0';
        }
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : additions) block += wide(name) + L'=' + wide(value) + L'\0';
    block += L'\0';
    return block;
}

}  // namespace

Status start_command_interpreter(const std::string& arguments,
                                 const std::vector<std::pair<std::string, std::string>>& environment) {
    wchar_t system_folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return Status::failure("the system folder is not known");
    const std::wstring interpreter = std::wstring(system_folder) + L"\\cmd.exe";
    std::wstring command_line = L"\"" + interpreter + L"\" " + wide(arguments);
    std::wstring block = environment_block(environment);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    // Outside the program's job, whose end would end it too; a job that allows no breakaway
    // keeps it.
    BOOL started = CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                  flags | CREATE_BREAKAWAY_FROM_JOB, block.data(), nullptr, &startup, &process);
    if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
        started = CreateProcessW(interpreter.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, block.data(),
                                 nullptr, &startup, &process);
    }
    if (!started) return Status::failure("cmd.exe could not be started: " + system_error_text(GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return Status::success();
}

}  // namespace plumo
