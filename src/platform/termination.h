#pragma once

namespace quillon {

// Turns the system's polite requests to end the process (SIGTERM, SIGINT and SIGHUP on Linux)
// into something the event loop can wait for: returns a descriptor that becomes readable
// once such a request has come, or -1 where the platform delivers them another way (Windows
// closes the windows itself). Call once.
int termination_requests();

// Clears what termination_requests reported, so the descriptor waits again.
void drain_termination_requests(int descriptor);

}  // namespace quillon
