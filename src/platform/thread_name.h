#pragma once

namespace quillon {

// Names the calling thread for debuggers, profilers and the system's process lists (Linux
// keeps the first 15 bytes). Best effort: a failure changes nothing else.
void set_current_thread_name(const char* name);

}  // namespace quillon
