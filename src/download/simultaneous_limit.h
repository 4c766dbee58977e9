// The simultaneous download limit: a loop on its own thread that keeps at most
// `download_simultaneous_amount` downloads running. Tasks beyond the limit, in the order they
// were created, are paused with a message; the ones it paused are resumed by themselves once
// a place within the limit frees up (a download ends, is paused, or the limit is raised).
#pragma once

#include <stop_token>

namespace plumo {

class WakeSignal;
struct DownloadContext;

// One cycle, then the next after `rows_changed` is said (a row or the list changed, or the
// setting did), at most two a second, until the window terminates or a stop is requested:
// while nothing changes, the loop sleeps. Reads the rows' pause faces through their atomic
// mirror, never a widget.
void deal_with_simultaneous_download_limit(DownloadContext& context, std::stop_token stop, WakeSignal& rows_changed);

// One cycle of that loop.
void apply_simultaneous_download_limit(DownloadContext& context);

}  // namespace plumo
