// The rule that turns a port's listeners into an answer of port_holder.h, the same on every
// platform; each platform reads its own table and says who holds a listener.
#pragma once

#include "port_holder.h"

#include <functional>
#include <optional>
#include <vector>

namespace plumo {

// Whether `process` holds `listener`.
using HeldBy = std::function<bool(const LocalListener& listener, pid_t process)>;

PortHolder holder_of(const std::vector<LocalListener>& listeners, pid_t process, const HeldBy& held_by);

// The listeners' identities when `process` is their holder (`child`), else nothing.
std::optional<std::vector<unsigned long>> identities_held_by(const std::vector<LocalListener>& listeners,
                                                             pid_t process, const HeldBy& held_by);

}  // namespace plumo
