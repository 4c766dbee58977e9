// A name for the calling thread, as `top -H`, `ps -L` and debuggers show it: Plumo's own
// workers are told apart from the toolkit's. Names longer than the system keeps (15 bytes
// on Linux) are cut short.
#pragma once

namespace plumo {

void name_this_thread(const char* name);

}  // namespace plumo
