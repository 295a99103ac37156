/*
 * Windows stubs: no descriptor is offered, so nothing ever waits or drains.
 */
#include "platform/termination.h"

namespace quillon {

int termination_requests() { return -1; }

void drain_termination_requests(int) {}

}  // namespace quillon
