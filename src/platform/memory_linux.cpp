/*
 * Linux: malloc_trim(0) returns free heap pages; its result is ignored.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace quillon {

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace quillon
