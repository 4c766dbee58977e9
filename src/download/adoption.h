// The downloads the engine watcher adopts in one pass (another client added them): one
// notification for them all when there are several, their rows added to the list in one
// insertion, and their tasks started one after the other on one thread with one listing of
// each download folder. A thousand added at once so cost the window one turn of a few
// milliseconds' worth of records, not a thousand insertions, threads and notifications.
//
// Threads: main loop only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace plumo {

class EngineDownload;
struct DownloadContext;

// Adopts `downloads`, engine downloads that no task knows, in their order: a row and a task
// for each. One download's notification is titled by its name, several downloads' by
// adopted_downloads_title.
void adopt_downloads(DownloadContext& context, const std::vector<std::shared_ptr<EngineDownload>>& downloads);

// The title of the notification for `count` downloads adopted together ("1000 downloads added").
std::string adopted_downloads_title(std::size_t count);

}  // namespace plumo
