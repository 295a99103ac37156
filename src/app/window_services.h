#pragma once

#include "commands/command_table.h"
#include "core/json.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quillon {

class Bridge;
class Outlet;
class WindowManager;

// A window service's arguments once checked: the command table's kinds and ranged integers.
struct ServiceArgs {
    Args args;
    std::map<std::string, int> integers;
};

// One call of a window service, its arguments checked before the service runs.
struct ServiceCall {
    Bridge& caller;
    const Json& raw;  // the arguments as sent, for values of any type (an event's payload)
    ServiceArgs decoded;
    Reply reply;

    const Args& args() const { return decoded.args; }
    std::optional<int> integer(const std::string& name) const {
        auto it = decoded.integers.find(name);
        return it == decoded.integers.end() ? std::nullopt : std::optional<int>(it->second);
    }
};

// Runs the window service `service` ("window_create", "emit", "dialog_open", "start_drag",
// ...) for a page. Its arguments are checked as a command's are; a bad argument, an unknown
// service or a failure inside the service is answered with a text through `reply`, exactly once.
void run_window_service(WindowManager& windows, Bridge& caller, const std::string& service, const Json& args,
                        const std::shared_ptr<Outlet>& outlet, Reply reply);

}  // namespace quillon
