/*
 * Starts a child with posix_spawnp, connected by one data pipe and one standard-error pipe, and
 * manages it through the Handles that LocalProcess owns. spawn gives the child its pipe ends,
 * closes them here, and starts a thread that reads standard error into stderr_bytes until end of
 * file. wait first waits without reaping, then reaps under the mutex and joins that thread, and
 * caches the exit so that later calls return it again. kill takes the same mutex and sends SIGKILL
 * only before the reap.
 */
#include "platform/process.h"

#include "core/thread_guard.h"
#include "core/os_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quillon {

namespace {

// Sets `fd` to -1, so a second close, as close_output and the destructor may both do, does
// nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The inherited environment with `extra` set on top of it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    // A name in `extra` drops every inherited entry of that name; the extra entries are then
    // appended in their given order.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        // An entry without '=' takes its whole text as the name.
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra) replaced = replaced || key == name;
        if (!replaced) out.push_back(text);
    }
    for (const auto& [key, value] : extra) out.push_back(key + "=" + value);
    return out;
}

// The pointers point into `texts`, which must stay alive and unchanged while they are used. The
// trailing null ends the array, as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

struct LocalProcess::Handles {
    pid_t pid = -1;
    int input = -1;   // our end of the destination's standard input
    int output = -1;  // our end of the source's standard output
    int error = -1;   // our end of standard error, read by `error_reader`
    std::thread error_reader;
    std::string stderr_bytes;

    std::mutex mutex;  // guards `reaped` against kill(): a reaped pid may belong to another process
    bool reaped = false;
    std::optional<ProcessExit> exit;
};

Result<std::unique_ptr<LocalProcess>> LocalProcess::spawn(const ProcessDescription& description,
                                                          ProcessRole role) {
    int data[2] = {-1, -1};
    int error[2] = {-1, -1};
    // O_CLOEXEC keeps all four ends out of any child started meanwhile. dup2 in the spawn clears
    // that flag on the copies the child gets as 0, 1 and 2.
    if (::pipe2(data, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) {
        const int err = errno;
        for (int& fd : data) close_fd(fd);
        for (int& fd : error) close_fd(fd);
        return fail("cannot start local command: " + os_error(err));
    }
    const bool source = role == ProcessRole::Source;
    // A source's child writes data[1] while we read data[0]; for a destination it is the reverse.
    int& ours = source ? data[0] : data[1];
    int& theirs = source ? data[1] : data[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (source) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, theirs, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);

    // The child starts with default signal handling and nothing blocked, whatever this
    // process or thread has set (an ignored SIGPIPE would otherwise be inherited).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_texts{description.program};
    argv_texts.insert(argv_texts.end(), description.arguments.begin(), description.arguments.end());
    std::vector<std::string> env_texts = child_environment(description.environment);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);

    pid_t pid = -1;
    // posix_spawnp looks up a bare name in PATH and returns its error number in rc instead of
    // setting errno.
    const int rc =
        ::posix_spawnp(&pid, description.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here whether or not it started, so our reads see end of file,
    // and our writes a broken pipe, once the child has gone.
    close_fd(theirs);
    close_fd(error[1]);
    if (rc != 0) {
        close_fd(ours);
        close_fd(error[0]);
        return fail("cannot start local command: " + os_error(rc));
    }

    auto handles = std::make_unique<Handles>();
    handles->pid = pid;
    (source ? handles->output : handles->input) = ours;
    handles->error = error[0];
    Handles* h = handles.get();
    // The thread holds a raw pointer into Handles. Handles lives until the destructor, whose
    // wait() joins the thread first.
    h->error_reader = std::thread([h] {
        run_guarded([h] {
            char buffer[16 * 1024];
            for (;;) {
                const ssize_t n = ::read(h->error, buffer, sizeof buffer);
                if (n > 0) {
                    h->stderr_bytes.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    break;
                }
            }
        });
    });
    return std::unique_ptr<LocalProcess>(new LocalProcess(std::move(handles)));
}

LocalProcess::LocalProcess(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

LocalProcess::~LocalProcess() {
    if (!handles_) return;
    // Killing first keeps the destructor from blocking on a running child; both calls are harmless
    // after an earlier wait().
    kill();
    (void)wait();
    close_fd(handles_->input);
    close_fd(handles_->output);
    close_fd(handles_->error);
}

Result<std::size_t> LocalProcess::read_output(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(handles_->output, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(os_error(errno));
    }
}

void LocalProcess::close_output() { close_fd(handles_->output); }

Result<void> LocalProcess::write_input(std::span<const std::uint8_t> bytes) {
    // A reader that has gone away must give EPIPE here, not end this whole program with
    // SIGPIPE: block it for this thread and take a pending one back before unblocking.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    int error = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(handles_->input, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    // A zero timeout takes each pending SIGPIPE without blocking, so none is delivered once the
    // old mask returns.
    if (error == EPIPE) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) return fail(os_error(error));
    return {};
}

void LocalProcess::close_input() { close_fd(handles_->input); }

ProcessExit LocalProcess::wait() {
    Handles& h = *handles_;
    // A cached exit makes repeat calls, such as the destructor's after an explicit wait, return at
    // once.
    if (h.exit) return *h.exit;
    // Wait for the end without reaping, so kill() never aims at a pid that was given away.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(h.pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = 0;
    {
        std::lock_guard lock(h.mutex);
        // The reap happens under the lock, and `reaped` is set before unlocking, so kill either
        // signals the still-unreaped pid or does nothing.
        while (::waitpid(h.pid, &status, 0) < 0 && errno == EINTR) {
        }
        h.reaped = true;
    }
    // Joined after the reap; stderr_bytes is complete only once the reader has seen end of file.
    if (h.error_reader.joinable()) h.error_reader.join();
    ProcessExit exit{h.stderr_bytes, std::nullopt};
    // A death by signal leaves exit_status empty.
    if (WIFEXITED(status)) exit.exit_status = static_cast<std::uint32_t>(WEXITSTATUS(status));
    h.exit = exit;
    return exit;
}

void LocalProcess::kill() {
    std::lock_guard lock(handles_->mutex);
    if (!handles_->reaped) ::kill(handles_->pid, SIGKILL);
}

ProcessDescription tar_command(std::vector<std::string> arguments) {
    // A bare "tar" is looked up in PATH by posix_spawnp; creation_flags matter only on Windows.
    return ProcessDescription{"tar", std::move(arguments), {{"COPYFILE_DISABLE", "1"}}, 0};
}

}  // namespace quillon
