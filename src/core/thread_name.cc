#include "thread_name.h"

#include <cstring>
#include <pthread.h>
#include <string>

namespace plumo {

void name_this_thread(const char* name) {
#ifdef __linux__
    // The kernel keeps 16 bytes with the terminating zero, and refuses a longer name.
    std::string kept(name, strnlen(name, 15));
    pthread_setname_np(pthread_self(), kept.c_str());
#else
    (void)name;
#endif
}

}  // namespace plumo
