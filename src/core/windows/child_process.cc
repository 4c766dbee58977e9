// The Windows form of child_process.h: CreateProcessW with the program's full path (never a
// search of the working folder), a command line quoted for CommandLineToArgvW, only the three
// standard handles inherited, and every child in a job object of its own. The job is made
// with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE for children that must die with Plumo: its handle is
// Plumo's alone, so when Plumo ends, however it ends, the system ends the child and everything
// the child started.
#include "child_process.h"

#include "windows/wide_text.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <io.h>
#include <set>

namespace plumo {

namespace {

std::string start_failure(const std::string& program, const std::string& reason) {
    return "cannot start " + program + ": " + reason;
}

bool has_folder_separator(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

bool has_extension(const std::string& name) {
    const std::size_t last_separator = name.find_last_of("/\\");
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && (last_separator == std::string::npos || dot > last_separator);
}

bool is_file(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide_from_utf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A file named `path`, or `path`.exe when the name has no extension.
std::optional<std::string> program_file(const std::string& path) {
    if (is_file(path)) return path;
    if (!has_extension(path) && is_file(path + ".exe")) return path + ".exe";
    return std::nullopt;
}

// One argument as CommandLineToArgvW (and the C runtime) reads it back: quoted when it holds a
// blank or a quote or is empty; a quote is escaped, and so are the backslashes before a quote
// or before the closing quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring quoted_command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line += L' ';
        append_quoted(line, wide_from_utf8(argument));
    }
    return line;
}

std::wstring command_interpreter() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ComSpec", buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length);
    const UINT system_length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, system_length) + L"\\cmd.exe";
}

bool same_variable_name(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Our environment with `extra` added or replacing (Windows' names ignore case), as the block
// CreateProcessW takes: NAME=VALUE entries each ended by a NUL, and one NUL more.
std::wstring environment_block(const std::map<std::string, std::string>& extra) {
    std::vector<std::pair<std::wstring, std::wstring>> replacements;
    for (const auto& [name, value] : extra) replacements.emplace_back(wide_from_utf8(name), wide_from_utf8(value));
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring text(entry);
            // Entries such as "=C:=C:\folder" start with their '='.
            const std::wstring name = text.substr(0, text.find(L'=', 1));
            const bool replaced = std::any_of(replacements.begin(), replacements.end(),
                                              [&](const auto& pair) { return same_variable_name(pair.first, name); });
            if (replaced) continue;
            block += text;
            block += L'\0';
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : replacements) {
        block += name + L"=" + value;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

// A handle the child inherits as one of its standard handles: a copy of the descriptor's
// handle, of ours when there is none, or of the NUL device when we have none either (a
// program without a console has no standard handles).
HANDLE inheritable_standard_handle(int fd, DWORD standard, bool for_reading) {
    HANDLE source = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : GetStdHandle(standard);
    HANDLE copy = nullptr;
    if (source != nullptr && source != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return copy;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inheritable, OPEN_EXISTING, 0, nullptr);
}

// The job a child goes into: killed whole when its last handle closes, when asked; a crash
// in it ends the process instead of waiting at an error dialog.
HANDLE make_job(bool kill_on_close) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (kill_on_close) limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Suspends or resumes every thread of every process in the job.
void suspend_job(HANDLE job, bool suspend) {
    std::vector<unsigned char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(storage.size()),
                                   nullptr)) {
        return;
    }
    std::set<DWORD> members;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) members.insert(static_cast<DWORD>(list->ProcessIdList[i]));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (!members.count(entry.th32OwnerProcessID)) continue;
        if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            if (suspend) SuspendThread(thread);
            else ResumeThread(thread);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
}

}  // namespace

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (has_folder_separator(name)) return program_file(name);
    const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring search(length, L'\0');
    if (length > 0) search.resize(GetEnvironmentVariableW(L"PATH", search.data(), length));
    const std::string path = utf8_from_wide(search);
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find(';', begin);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(begin, end - begin);
        begin = end + 1;
        // An empty entry is no folder here: the working folder is never searched.
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        if (auto found = program_file(folder + "\\" + name)) return found;
    }
    return std::nullopt;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const ChildOptions& options, std::string* error) {
    auto fail = [&](std::string message) -> std::unique_ptr<ChildProcess> {
        if (error) *error = std::move(message);
        return nullptr;
    };
    if (argv.empty()) return fail("cannot start a program without a name");
    const std::string& program = argv.front();

    std::wstring application;
    std::wstring command_line;
    if (options.through_command_interpreter) {
        application = command_interpreter();
        command_line = L"cmd.exe /d /s /c \"" + quoted_command_line(argv) + L"\"";
    } else {
        std::optional<std::string> found = find_program(program);
        if (!found) return fail(start_failure(program, std::strerror(ENOENT)));
        application = wide_from_utf8(*found);
        command_line = quoted_command_line(argv);
    }
    std::wstring environment = environment_block(options.extra_environment);
    const std::wstring working_directory =
        options.working_directory ? wide_from_utf8(*options.working_directory) : std::wstring();

    HANDLE standard[3] = {inheritable_standard_handle(options.stdin_fd, STD_INPUT_HANDLE, true),
                          inheritable_standard_handle(options.stdout_fd, STD_OUTPUT_HANDLE, false),
                          inheritable_standard_handle(options.stderr_fd, STD_ERROR_HANDLE, false)};
    std::vector<HANDLE> inherited;
    for (HANDLE handle : standard) {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) inherited.push_back(handle);
    }
    auto close_standard = [&] {
        for (HANDLE handle : inherited) CloseHandle(handle);
    };

    // Only the standard handles are inherited, not every inheritable handle of ours.
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    const bool have_list =
        InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                  inherited.size() * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard[0];
    startup.StartupInfo.hStdOutput = standard[1];
    startup.StartupInfo.hStdError = standard[2];
    startup.lpAttributeList = have_list ? attributes : nullptr;

    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
    if (have_list) flags |= EXTENDED_STARTUPINFO_PRESENT;
    if (options.new_session) flags |= CREATE_NEW_PROCESS_GROUP;

    HANDLE job = make_job(options.die_with_parent);
    if (job == nullptr) {
        const DWORD job_error = GetLastError();
        close_standard();
        if (have_list) DeleteProcThreadAttributeList(attributes);
        return fail(start_failure(program, system_error_text(job_error)));
    }

    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(L'\0');
    const BOOL created = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                        environment.data(),
                                        working_directory.empty() ? nullptr : working_directory.c_str(),
                                        &startup.StartupInfo, &started);
    const DWORD create_error = GetLastError();
    close_standard();
    if (have_list) DeleteProcThreadAttributeList(attributes);
    if (!created) {
        CloseHandle(job);
        return fail(start_failure(program, system_error_text(create_error)));
    }
    // Into the job before its first instruction, so that nothing it starts escapes.
    if (!AssignProcessToJobObject(job, started.hProcess)) {
        const DWORD assign_error = GetLastError();
        TerminateProcess(started.hProcess, 127);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        CloseHandle(job);
        return fail(start_failure(program, system_error_text(assign_error)));
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(static_cast<pid_t>(started.dwProcessId), started.hProcess, job));
}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(mutex_);
    if (!try_reap_locked()) {
        TerminateProcess(process_, 128 + SIGKILL);
        WaitForSingleObject(process_, INFINITE);
    }
    CloseHandle(process_);
    // A job made to die with us takes what the child left running along with it.
    CloseHandle(job_);
}

// The process handle stays open until this object goes, so the pid is not reused before.
bool ChildProcess::try_reap_locked() {
    if (!reaped_ && WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        wait_status_ = static_cast<int>(code);
        reaped_ = true;
    }
    return reaped_;
}

std::optional<int> ChildProcess::exit_status() {
    std::lock_guard lock(mutex_);
    if (!try_reap_locked()) return std::nullopt;
    return wait_status_;
}

// Windows has no signals for another process: ending one is TerminateProcess, with the exit
// code a POSIX shell would report for the signal.
void ChildProcess::send_signal(int signal_number) {
    std::lock_guard lock(mutex_);
    if (try_reap_locked()) return;
    if (signal_number == SIGTERM || signal_number == SIGKILL) TerminateProcess(process_, 128 + signal_number);
}

void ChildProcess::terminate() { send_signal(SIGTERM); }

void ChildProcess::kill() { send_signal(SIGKILL); }

void ChildProcess::signal_group(int signal_number) {
    std::lock_guard lock(mutex_);
    switch (signal_number) {
        case SIGTERM:
        case SIGKILL:
            TerminateJobObject(job_, 128 + signal_number);
            break;
        case SIGSTOP:
            if (!suspended_) suspend_job(job_, true);
            suspended_ = true;
            break;
        case SIGCONT:
            if (suspended_) suspend_job(job_, false);
            suspended_ = false;
            break;
        default:
            break;
    }
}

bool ChildProcess::has_exited() {
    std::lock_guard lock(mutex_);
    return try_reap_locked();
}

void ChildProcess::wait_for_change(std::chrono::milliseconds timeout) {
    const auto bounded = std::min<long long>(std::max<long long>(timeout.count(), 0), 1000 * 60);
    WaitForSingleObject(process_, static_cast<DWORD>(bounded));
}

}  // namespace plumo
