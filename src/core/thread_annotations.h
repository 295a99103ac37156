#pragma once

// Clang's thread-safety attributes: which lock guards which member, and which locks a
// function needs or takes. `-Wthread-safety` checks them (scripts/check-threads.sh); on other
// compilers they expand to nothing. The standard library's mutexes carry none, so annotated
// code locks through the wrappers in core/mutex.h.

#if defined(__clang__)
#define QUILLON_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUILLON_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock ("mutex", "shared mutex").
#define CAPABILITY(x) QUILLON_THREAD_ATTRIBUTE(capability(x))
// A type that holds a lock for its own lifetime (a lock guard).
#define SCOPED_CAPABILITY QUILLON_THREAD_ATTRIBUTE(scoped_lockable)

// A member that may be touched only while the lock is held (shared for reading, exclusive for
// writing); PT_GUARDED_BY for what a pointer member points to.
#define GUARDED_BY(x) QUILLON_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) QUILLON_THREAD_ATTRIBUTE(pt_guarded_by(x))

// A function that must be called with the locks held (exclusively, or at least shared).
#define REQUIRES(...) QUILLON_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QUILLON_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
// A function that must be called without the locks held (it takes them itself).
#define EXCLUDES(...) QUILLON_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// A function that takes or releases a lock and returns with it so.
#define ACQUIRE(...) QUILLON_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUILLON_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QUILLON_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUILLON_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) QUILLON_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUILLON_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) QUILLON_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))

// A function that returns a reference to the lock named.
#define RETURN_CAPABILITY(x) QUILLON_THREAD_ATTRIBUTE(lock_returned(x))

// Turns the check off for one function: only where the analysis cannot follow the locking
// (say why beside it).
#define NO_THREAD_SAFETY_ANALYSIS QUILLON_THREAD_ATTRIBUTE(no_thread_safety_analysis)
