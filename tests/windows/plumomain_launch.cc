/*
 * Turns a PlumoLaunch into a child process: environment, working folder and command line are put
 * together first, then the log is opened for both output streams.
 */
#include "plumomain_launch.h"

#include "sandbox.h"
#include "window_probe.h"
#include "windows/wide_text.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace plumo::test {

namespace fs = std::filesystem;

std::unique_ptr<ChildProcess> start_plumomain(const PlumoLaunch& launch, std::string* error) {
    ChildOptions options;
    options.extra_environment = bare_environment(utf8_from_path(launch.home));
    // Assigned after the bare environment, so the launch's own value wins where both have a name.
    for (const auto& [name, value] : launch.environment) options.extra_environment[name] = value;
    options.working_directory =
        utf8_from_path(launch.working_directory.empty() ? launch.folder : launch.working_directory);
    // Emptied at each launch, so a second start with the same log shows only its own output.
    const int log_fd = _wopen(launch.log.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                              _S_IREAD | _S_IWRITE);
    options.stdout_fd = log_fd;
    options.stderr_fd = log_fd;
    std::vector<std::string> argv{utf8_from_path(launch.folder / "plumomain.exe")};
    argv.insert(argv.end(), launch.items.begin(), launch.items.end());
    std::unique_ptr<ChildProcess> started = ChildProcess::start(argv, options, error);
    // Closed whether or not the start worked.
    if (log_fd >= 0) _close(log_fd);
    return started;
}

}  // namespace plumo::test
