/*
 * Self-pipe for termination signals: the handler writes one byte to the write end kept in
 * `write_end`, the event loop waits on the read end that termination_requests returns, and
 * drain_termination_requests empties it.
 */
#include "platform/termination.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace quillon {

namespace {

int write_end = -1;

// Only async-signal-safe calls here: one byte into the pipe.
void on_request(int) {
    // errno is restored so the interrupted code sees it unchanged.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(write_end, &byte, 1);
    errno = saved;
}

}  // namespace

int termination_requests() {
    int fds[2];
    // Both ends are non-blocking, so a full pipe drops the byte instead of stalling the handler,
    // and draining stops once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    write_end = fds[1];
    struct sigaction action {};
    action.sa_handler = on_request;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return fds[0];
}

void drain_termination_requests(int descriptor) {
    char buffer[64];
    while (::read(descriptor, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace quillon
