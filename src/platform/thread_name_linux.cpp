/*
 * Names the thread through pthreads.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quillon {

void set_current_thread_name(const char* name) {
    // The name is cut to 15 bytes first, because pthread_setname_np fails on longer names.
    const std::string shown(name, std::min<std::size_t>(std::strlen(name), 15));
    (void)pthread_setname_np(pthread_self(), shown.c_str());
}

}  // namespace quillon
