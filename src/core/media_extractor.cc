/*
 * Runs the media extractor as a child process and turns its output into lines and its failures
 * into text. PrivateScratch makes a folder for the files that a run is handed; ExtractorRun::start
 * launches the program with a pipe for each output, and one thread then stays in run_to_end, which
 * reads both pipes until the program has ended. Other threads steer the run through signals and
 * atomic flags, while the delayed SIGKILL is sent by the reading thread. Standard error is kept
 * under a mutex, and extractor_error_text makes the message from it.
 */
#include "media_extractor.h"

#include "file_access.h"
#include "placeholder_text.h"
#include "regular_file.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#endif

// Marks a text for the catalogue; it is translated where it is shown.
#define N_(text) text

namespace plumo {

namespace fs = std::filesystem;

const char* const kExtractorMissing = N_("yt-dlp.exe was not found beside Plumo or on the PATH. Put yt-dlp.exe into Plumo's folder to download videos.");

namespace {

// How long a run that was asked to end with SIGTERM gets before SIGKILL.
constexpr std::chrono::milliseconds kEndGrace{2000};
// How long output is still read once the extractor itself has ended (a program it started
// may hold the pipe a little longer).
constexpr std::chrono::milliseconds kDrainAfterExit{1000};
constexpr std::chrono::milliseconds kPollInterval{50};
constexpr std::size_t kKeptErrorOutput = 64 * 1024;
// The inspection of a page is one line of JSON; a few megabytes for the largest sites.
constexpr std::size_t kLongestLine = 256 * 1024 * 1024;
constexpr std::size_t kErrorTailLines = 12;

// Sets the descriptor to -1, so a second call does nothing. run_to_end and the destructor both
// close the same members, and a number closed twice could by then belong to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::chrono::steady_clock::rep now_ticks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// A write may take only part of the data: of 10 bytes it may take 4, and the loop goes on with the
// other 6. After a failure errno is still that of the write.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Waiting for the extractor's output: poll on POSIX. Windows cannot wait on several anonymous
// pipes at once, so there each pipe is asked what it holds (PeekNamedPipe, which also tells a
// pipe whose writer has gone) every few milliseconds until one has something or time is up.
#ifdef _WIN32
struct OutputWatch {
    int fd;
    short events;
    short revents;
};
constexpr short kReadable = 1;
constexpr short kHungUp = 2;

int watch_outputs(OutputWatch* watches, int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int ready = 0;
        for (int i = 0; i < count; ++i) {
            DWORD available = 0;
            HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(watches[i].fd));
            watches[i].revents = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) watches[i].revents = kHungUp;
            else if (available > 0) watches[i].revents = kReadable;
            if (watches[i].revents) ++ready;
        }
        if (ready > 0 || std::chrono::steady_clock::now() >= deadline) return ready;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool make_pipe(int ends[2]) { return _pipe(ends, 64 * 1024, _O_BINARY | _O_NOINHERIT) == 0; }
int open_null_input() { return ::_open("NUL", _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
#else
using OutputWatch = pollfd;
constexpr short kReadable = POLLIN;
constexpr short kHungUp = POLLHUP | POLLERR;

int watch_outputs(OutputWatch* watches, int count, std::chrono::milliseconds timeout) {
    return ::poll(watches, static_cast<nfds_t>(count), static_cast<int>(timeout.count()));
}

// Close-on-exec from the moment the pipe exists: a program that another thread starts meanwhile
// would otherwise inherit the write end and keep the reader from seeing the end of the output.
bool make_pipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }
int open_null_input() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
#endif

// Empty pieces are dropped, so "a\r\nb" gives a and b with nothing between them. The views point
// into `text` and last only as long as its characters do.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (!line.empty()) lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string media_extractor_program() {
    const char* chosen = std::getenv("PLUMO_YT_DLP");
    if (chosen && *chosen) return chosen;
#ifdef _WIN32
    // The one beside the program first, then the PATH's.
    if (gchar* folder = g_win32_get_package_installation_directory_of_module(nullptr)) {
        const std::string beside = std::string(folder) + "\\yt-dlp.exe";
        g_free(folder);
        if (find_program(beside)) return beside;
    }
    return "yt-dlp.exe";
#else
    return "yt-dlp";
#endif
}

// --- PrivateScratch ---

std::unique_ptr<PrivateScratch> PrivateScratch::create(std::string* error) {
    // The runtime folder is the user's own and lives in memory; the temporary folder is the
    // fall-back where there is none.
    const char* runtime = g_get_user_runtime_dir();
    std::string base = runtime && *runtime && fs::is_directory(runtime) ? runtime : g_get_tmp_dir();
    std::string pattern = (fs::path(base) / "plumo-extractor-XXXXXX").string();
    // For the owner only.
    if (!create_unique_folder(pattern)) {
        if (error) *error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<PrivateScratch>(new PrivateScratch(pattern));
}

PrivateScratch::~PrivateScratch() {
    // With an error_code the removal does not throw for a file it cannot delete; an exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::optional<fs::path> PrivateScratch::write(const std::string& name, std::string_view content,
                                              std::string* error) {
    const fs::path file = path_ / name;
    const int fd = create_new_file(file, 0600);
    if (fd < 0) {
        if (error) *error = std::string("cannot write ") + name + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const bool written = write_all(fd, content);
    // Taken before close, which may change errno. A file that was only partly written stays until
    // the folder goes.
    const int saved_errno = errno;
    ::close(fd);
    if (!written) {
        if (error) *error = std::string("cannot write ") + name + ": " + std::strerror(saved_errno);
        return std::nullopt;
    }
    return file;
}

std::optional<fs::path> PrivateScratch::write_batch_file(std::string_view url, std::string* error) {
    // The extractor reads one address per line, drops blanks around it, skips lines that
    // begin with "#", ";" or "]" and cuts a line at a blank followed by "#".
    std::string_view trimmed = url;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
    // The extractor drops leading blanks, so the first character after them decides whether the
    // line reads as a comment. An address that is empty or all blanks is refused here too.
    bool carried = !trimmed.empty() && std::string_view("#;]").find(trimmed.front()) == std::string_view::npos;
    for (std::size_t i = 0; carried && i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == '\n' || c == '\r' || c == '\0' || c == '\v' || c == '\f') carried = false;
        // "x #t" is refused, as it would be cut to "x"; "x#t" passes.
        if (c == '#' && i > 0 && std::isspace(static_cast<unsigned char>(url[i - 1]))) carried = false;
    }
    if (!carried) {
        if (error) *error = "This address cannot be handed to the media extractor.";
        return std::nullopt;
    }
    return write("address", std::string(url) + "\n", error);
}

std::optional<fs::path> PrivateScratch::copy_of(const fs::path& file, const std::string& name,
                                                std::string* error) {
    const RegularFileText content = read_regular_file(file, kLargestCookieFile);
    if (content.outcome != FileRead::read) {
        if (error) *error = file.string() + " " + content.reason;
        return std::nullopt;
    }
    return write(name, content.content, error);
}

// --- ExtractorRun ---

std::unique_ptr<ExtractorRun> ExtractorRun::start(const std::vector<std::string>& argv,
                                                  std::string* error) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
#ifdef _WIN32
    // Said plainly, in the words the window shows (a key of the catalogue).
    if (!argv.empty() && !find_program(argv.front())) {
        if (error) *error = kExtractorMissing;
        return nullptr;
    }
#endif
    if (!make_pipe(out) || !make_pipe(err)) {
        // errno is read before the clean-up, which may change it. Ends of a pipe that was not made
        // are still -1 and are skipped.
        if (error) *error = std::string("cannot start the media extractor: ") + std::strerror(errno);
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
        return nullptr;
    }
    int null_fd = open_null_input();

    ChildOptions options;
    options.new_session = true;
    // Tied to the calling thread, which owns the run until it has ended.
    options.die_with_parent = true;
    options.stdin_fd = null_fd;
    options.stdout_fd = out[1];
    options.stderr_fd = err[1];
    std::unique_ptr<ChildProcess> child = ChildProcess::start(argv, options, error);
    // The child has its own copies. While this process kept a write end open, reading would not
    // reach the end of the output even after the extractor had gone.
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(null_fd);
    if (!child) {
        close_fd(out[0]);
        close_fd(err[0]);
        return nullptr;
    }
    return std::unique_ptr<ExtractorRun>(new ExtractorRun(std::move(child), out[0], err[0]));
}

ExtractorRun::~ExtractorRun() {
    // The extractor and whatever it left behind, before its pid is reaped.
    child_->signal_group(SIGKILL);
    child_.reset();
    close_fd(out_fd_);
    close_fd(err_fd_);
}

void ExtractorRun::hold() {
    // A stopped process would not act on the SIGTERM it was sent, so a run that is already ending
    // is not held.
    if (!ending_) child_->signal_group(SIGSTOP);
}

void ExtractorRun::carry_on() { child_->signal_group(SIGCONT); }

void ExtractorRun::end(bool at_once) {
    if (at_once) {
        ending_ = true;
        // Tells escalate_if_due that there is nothing left to do. SIGKILL ends a stopped process
        // as well, so this path needs no SIGCONT.
        killed_ = true;
        child_->signal_group(SIGKILL);
        return;
    }
    // Only the first request sets the time, so asking again does not prolong the grace period.
    if (!ending_.exchange(true)) end_requested_at_ = now_ticks();
    // A held process keeps SIGTERM pending until it runs again.
    child_->signal_group(SIGTERM);
    child_->signal_group(SIGCONT);
}

// Called from both loops of run_to_end, so the grace period is watched only while that runs. A
// request made at 10.0 s is due at 12.0 s and is acted on at the next pass after that.
void ExtractorRun::escalate_if_due() {
    if (!ending_ || killed_) return;
    const auto requested = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(end_requested_at_.load()));
    if (std::chrono::steady_clock::now() - requested >= kEndGrace) {
        killed_ = true;
        child_->signal_group(SIGKILL);
    }
}

void ExtractorRun::keep_error_output(std::string_view data) {
    std::lock_guard lock(error_mutex_);
    error_output_.append(data);
    // The oldest bytes go: of 70,000 held, 4,464 are cut from the front and 65,536 stay. The first
    // line left may therefore lack its beginning.
    if (error_output_.size() > kKeptErrorOutput) {
        error_output_.erase(0, error_output_.size() - kKeptErrorOutput);
    }
}

std::string ExtractorRun::error_output() const {
    std::lock_guard lock(error_mutex_);
    return error_output_;
}

int ExtractorRun::run_to_end(const std::function<void(std::string&& line)>& on_line) {
    std::string pending;
    bool skipping_long_line = false;
    // A read can end in the middle of a line, so the unfinished part waits in `pending`: "ab\ncd"
    // followed by "e\n" gives the lines ab and cde.
    auto take_output = [&](std::string_view data) {
        while (!data.empty()) {
            const std::size_t end = data.find('\n');
            const std::string_view piece = data.substr(0, end);
            if (!skipping_long_line) pending.append(piece);
            // A line over the limit is dropped whole rather than handed on cut. The rest of it is
            // skipped up to its line break, after which lines are taken again.
            if (pending.size() > kLongestLine) {
                pending.clear();
                skipping_long_line = true;
            }
            if (end == std::string_view::npos) return;
            if (!skipping_long_line) {
                if (!pending.empty() && pending.back() == '\r') pending.pop_back();
                on_line(std::move(pending));
            }
            pending.clear();
            skipping_long_line = false;
            data.remove_prefix(end + 1);
        }
    };

    std::optional<std::chrono::steady_clock::time_point> exited_at;
    std::vector<char> buffer(64 * 1024);
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        escalate_if_due();
        OutputWatch fds[2];
        int* owners[2];
        int count = 0;
        for (int* fd : {&out_fd_, &err_fd_}) {
            if (*fd < 0) continue;
            fds[count] = {*fd, kReadable, 0};
            // Points at the member itself, so that closing through it sets out_fd_ or err_fd_ to
            // -1; the loop ends once both are.
            owners[count++] = fd;
        }
        const int ready = watch_outputs(fds, count, kPollInterval);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            for (int i = 0; i < count; ++i) {
                // A hang-up is read as well, since the pipe may still hold output; the descriptor
                // is closed only when a read brings nothing more or fails.
                if (!(fds[i].revents & (kReadable | kHungUp))) continue;
                const ssize_t got = ::read(*owners[i], buffer.data(), buffer.size());
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (got <= 0) {
                    close_fd(*owners[i]);
                    continue;
                }
                const std::string_view data(buffer.data(), static_cast<std::size_t>(got));
                if (owners[i] == &out_fd_) {
                    take_output(data);
                } else {
                    keep_error_output(data);
                }
            }
            continue;
        }
        // Reached only when no output was waiting. The drain time counts from the first such pass
        // that finds the extractor gone, so a silent program that still holds the pipe delays the
        // return by about a second.
        if (child_->has_exited()) {
            const auto now = std::chrono::steady_clock::now();
            if (!exited_at) exited_at = now;
            if (now - *exited_at >= kDrainAfterExit) break;
        }
    }
    // The last line may have ended without a line break.
    if (!pending.empty() && !skipping_long_line) on_line(std::move(pending));
    close_fd(out_fd_);
    close_fd(err_fd_);

    // The extractor can close its outputs and still run, so a SIGKILL that falls due must be sent
    // from here too.
    while (!child_->has_exited()) {
        escalate_if_due();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The extractor has ended; nothing it started may outlive it.
    child_->signal_group(SIGKILL);
    child_->wait();
    return child_->exit_status().value_or(-1);
}

std::string extractor_error_text(std::string_view error_output, int exit_status,
                                 const Translate& translate) {
    const std::vector<std::string_view> lines = lines_of(error_output);
    std::string errors;
    for (std::string_view line : lines) {
        constexpr std::string_view kError = "ERROR: ";
        // The lines "ERROR: a", "WARNING: b" and "ERROR: c" give "a" and "c", one below the other.
        if (line.substr(0, kError.size()) != kError) continue;
        if (!errors.empty()) errors += "\n";
        errors.append(line.substr(kError.size()));
    }
    if (!errors.empty()) return errors;

    std::string tail;
    // Of 30 lines, `first` is 18 and the last 12 are shown; with 12 or fewer, all of them are.
    const std::size_t first = lines.size() > kErrorTailLines ? lines.size() - kErrorTailLines : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (!tail.empty()) tail += "\n";
        tail.append(lines[i]);
    }
    if (!tail.empty()) return tail;

    // The number goes in after the translation, so the catalogue key is the same for every exit
    // status.
    return with_placeholder(translate("The media extractor ended without an answer (exit status {status})."), "{status}",
                            std::to_string(exit_status));
}

}  // namespace plumo
