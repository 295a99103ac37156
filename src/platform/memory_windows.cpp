/*
 * Windows: _heapmin hands unused heap back; its result is ignored.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace quillon {

void release_free_memory() { (void)::_heapmin(); }

}  // namespace quillon
