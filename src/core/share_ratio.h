// The share ratio of a torrent, as the details dialog shows it.
#pragma once

#include <string>

namespace plumo {

// Uploaded divided by downloaded, rounded down to one decimal, written with one decimal and
// a point whatever the locale ("1.2"); "0.0" when either amount is 0 or below.
std::string share_ratio_text(long long downloaded, long long uploaded);

}  // namespace plumo
