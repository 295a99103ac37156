#pragma once

#include "core/json.h"
#include "core/result.h"
#include "servers/connect.h"
#include "servers/oom_output.h"
#include "servers/server.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillon {

struct ConnectOptions;
class TaskPool;

// Counts the kernel's out-of-memory lines in the journal of the last seven days and in the
// ring buffer: four lines (journal count or "-", its last match, ring-buffer count or "-",
// its last match).
inline constexpr const char* OOM_SCRIPT =
    "A='{s=1} tolower($0) ~ /oom-kill|out of memory/ {n++; l=$0} END {print (s ? n+0 : \"-\"); print l}'; "
    "journalctl -k -q --since -7d 2>/dev/null | awk \"$A\"; dmesg 2>/dev/null | awk \"$A\"";

struct ServerStatus {
    bool online = false;
    std::optional<std::uint32_t> oom_count;
    std::optional<std::string> oom_last;
    std::optional<std::string> error;
};

// {online, oomCount, oomLast} and `error` only when set, in that order.
Json status_to_json(const ServerStatus& status);

struct ProbeLimits {
    std::chrono::milliseconds tcp_timeout{3'000};
    std::chrono::milliseconds ssh_timeout{20'000};
};

// The probe behind server_status: reachability, then (when it can authenticate) `script` on a
// short-lived connection of its own under one overall limit.
// Its SSH half runs as a task of `pool`, which it leaves running at the limit; by then the
// task is at its end (connecting and authenticating stop at the limit by themselves).
// A server reached through jump hosts (`hops`, in the order they are connected, their
// passwords from `hop_password`) is reachable when the first hop is; its SSH half runs through
// them all.
ServerStatus probe_server(TaskPool& pool, const Server& server, const std::optional<std::string>& password,
                          const ConnectOptions& options, const std::string& script = OOM_SCRIPT,
                          const ProbeLimits& limits = {}, const std::vector<Server>& hops = {},
                          const PasswordSource& hop_password = {});

}  // namespace quillon
