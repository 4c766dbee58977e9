/*
 * Turns a check's result into a display choice; emptiness is tested before the name is read.
 */
#include "update_offer.h"

namespace plumo {

UpdateOffer update_offer(const std::optional<FoundRelease>& found, std::string_view version, UpdateCheckMode mode) {
    if (!found || found->name == version) return UpdateOffer::nothing;
    return mode == UpdateCheckMode::interactive ? UpdateOffer::question : UpdateOffer::banner;
}

}  // namespace plumo
