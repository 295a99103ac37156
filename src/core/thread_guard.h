#pragma once

#include <exception>
#include <string>
#include <utility>

namespace quillon {

// Runs `body` as the whole work of a thread. An exception that escapes a thread ends the
// process, so it stops here and `on_error` gets its text (and must not throw itself).
template <class Body, class OnError>
void run_guarded(Body&& body, OnError&& on_error) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        on_error(std::string(e.what()));
    } catch (...) {
        on_error(std::string("unexpected error"));
    }
}

template <class Body>
void run_guarded(Body&& body) noexcept {
    run_guarded(std::forward<Body>(body), [](const std::string&) {});
}

}  // namespace quillon
