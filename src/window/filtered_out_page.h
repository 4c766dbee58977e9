// The words of the page over a list that has downloads but shows none of them: a search that
// finds nothing, or a sidebar filter that no download passes.
#pragma once

#include "model/download_filter.h"

#include <adwaita.h>

namespace plumo {

// Sets the page's icon, title and line of text. A search text wins over the filter: the
// filter's words would blame the wrong thing.
void describe_filtered_out(AdwStatusPage* page, DownloadFilter filter, bool searching);

}  // namespace plumo
