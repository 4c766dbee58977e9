// Giving the allocator's free memory back to the system. After a burst (thousands of records
// read and their downloads started on several threads), the allocator keeps the freed blocks in
// its arenas, well over what the steady state needs. Each system has its own form:
// linux/memory_release.cc (glibc's malloc_trim), windows/memory_release.cc (the C runtime's
// _heapmin).
//
// Threads: any.
#pragma once

namespace plumo {

void release_free_memory();

}  // namespace plumo
