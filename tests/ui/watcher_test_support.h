// Shared by the tests of the engine watcher, the limit, the completion countdowns and the
// exit: another JSON-RPC client of the window's engine, a port that never answers, and
// lookups of tasks by what they hold.
#pragma once

#include "download_test_support.h"
#include "rpc_client.h"
#include "silent_port.h"


#include <functional>
#include <memory>
#include <string>

namespace plumo::test {

// A program other than Plumo that talks to Plumo's engine.
inline std::shared_ptr<Aria2Client> other_client(MainWindow& win) {
    return Aria2Client::create("http://127.0.0.1", "6801", win.engine().secret);
}

inline std::shared_ptr<DownloadThread> find_task(MainWindow& win,
                                                 const std::function<bool(DownloadThread&)>& matches) {
    for (const auto& entry : win.downloads_snapshot()) {
        auto task = std::dynamic_pointer_cast<DownloadThread>(entry);
        if (task && matches(*task)) return task;
    }
    return nullptr;
}

inline std::shared_ptr<DownloadThread> task_with_gid(MainWindow& win, const std::string& gid) {
    return find_task(win, [&](DownloadThread& task) {
        auto download = task.engine_download();
        return download && download->gid() == gid;
    });
}

inline std::shared_ptr<DownloadThread> task_with_url(MainWindow& win, const std::string& url) {
    return find_task(win, [&](DownloadThread& task) { return task.url() == url; });
}

inline bool row_in_list(MainWindow& win, const DownloadThread& task) { return is_shown(win, task); }

}  // namespace plumo::test
