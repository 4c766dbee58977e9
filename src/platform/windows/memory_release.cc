#include "platform/memory_release.h"

#include <malloc.h>

namespace plumo {

void release_free_memory() { _heapmin(); }

}  // namespace plumo
