/*
 * Returns free heap memory to the system, keeping no padding.
 */
#include "platform/memory_release.h"

#include <malloc.h>

namespace plumo {

void release_free_memory() { malloc_trim(0); }

}  // namespace plumo
