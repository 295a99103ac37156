#pragma once

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

// How to start one local program: what the platform's process creation needs.
struct ProcessDescription {
    std::string program;                                           // UTF-8; a bare name is looked up in PATH
    std::vector<std::string> arguments;                            // UTF-8, without the program itself
    std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
    std::uint32_t creation_flags = 0;                              // Windows process creation flags
};

// Which end of a pipe the process is. A source writes to a pipe we read and reads from the
// null device; a destination reads from a pipe we write and writes to the null device.
// Standard error is a pipe either way.
enum class ProcessRole { Source, Destination };

// What a process ended with.
struct ProcessExit {
    std::string stderr_bytes;
    std::optional<std::uint32_t> exit_status;  // none when it was ended by a signal
};

// A running local child process. Its standard error is read by a thread of its own from the
// start, so a process that writes much there can never stall on it. Dropping the handle
// before wait() kills the process and reaps it. Reads and writes block; read_output and
// write_input may run on other threads than wait().
class LocalProcess {
public:
    // Fails with "cannot start local command: " and the system's text.
    static Result<std::unique_ptr<LocalProcess>> spawn(const ProcessDescription& description,
                                                       ProcessRole role);
    ~LocalProcess();
    LocalProcess(const LocalProcess&) = delete;
    LocalProcess& operator=(const LocalProcess&) = delete;

    // Source: the next bytes of standard output; 0 at its end.
    Result<std::size_t> read_output(std::span<std::uint8_t> buffer);
    // Source: stops reading standard output, so a process still writing gets a broken pipe.
    void close_output();
    // Destination: all of `bytes` to standard input.
    Result<void> write_input(std::span<const std::uint8_t> bytes);
    // Destination: end of file on standard input.
    void close_input();
    // Waits for the process to end and for the end of its standard error.
    ProcessExit wait();
    // Ends the process at once (it is still reaped by wait() or the destructor).
    void kill();

    struct Handles;

private:
    explicit LocalProcess(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

// The local tar program for tree transfers, with `arguments`: tar from PATH here (Windows:
// %SystemRoot%\System32\tar.exe without a console window); COPYFILE_DISABLE=1 so that no
// platform adds metadata files to an archive.
ProcessDescription tar_command(std::vector<std::string> arguments);

}  // namespace quillon
