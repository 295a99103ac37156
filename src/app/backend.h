#pragma once

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/task_pool.h"
#include "platform/paths.h"
#include "ssh/connection.h"

#include <chrono>
#include <string>

namespace quillon {

class EventSink;

// Everything the bridges share: the registry, the command table and the task pool.
// One per process; shut_down ends its work once the windows are gone.
class Backend {
public:
    explicit Backend(EventSink& events)
        : paths(default_paths()), table(make_command_table()), context{state, events, paths, pool} {}

    // Ends what still runs, in order: the edit watchers, then every session (its shells and
    // transfers end with it), then waits for the tasks still running, at most `timeout`.
    // False when one is still stuck then; the backend must then outlive the process.
    bool shut_down(std::chrono::milliseconds timeout) {
        state.edit_watchers().stop_all();
        for (const std::string& id : state.session_ids()) {
            state.remove_session(id, [](const Session& session) { session.connection->disconnect(); });
        }
        return pool.wait_for(timeout);
    }

    Paths paths;
    AppState state;
    CommandTable table;
    TaskPool pool;
    CommandContext context;
};

}  // namespace quillon
