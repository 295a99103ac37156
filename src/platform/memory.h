#pragma once

namespace quillon {

// Hands memory the allocator holds free back to the system, in every thread's arena. Worth a
// call after a large short-lived value (a listing of many entries) is gone: the allocator
// would otherwise keep its pages for the life of the process.
void release_free_memory();

}  // namespace quillon
