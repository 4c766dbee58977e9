// What a finished update check shows: a release whose name differs in any way from the
// program's version text (newer or not) is offered, by the question in an interactive check
// and by the banner in a quiet one; the same version or a failed check shows nothing.
#pragma once

#include "release_feed.h"

#include <optional>
#include <string_view>

namespace plumo {

enum class UpdateCheckMode { quiet = 0, interactive = 1 };

enum class UpdateOffer { nothing, question, banner };

UpdateOffer update_offer(const std::optional<FoundRelease>& found, std::string_view version, UpdateCheckMode mode);

}  // namespace plumo
