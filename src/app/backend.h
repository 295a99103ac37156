#pragma once

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/task_pool.h"
#include "platform/paths.h"

namespace quillon {

class EventSink;

// Everything the bridges share: the registry, the command table and the task pool.
// One per process, living until it ends.
class Backend {
public:
    explicit Backend(EventSink& events)
        : paths(default_paths()), table(make_command_table()), context{state, events, paths, pool} {}

    Paths paths;
    AppState state;
    CommandTable table;
    TaskPool pool;
    CommandContext context;
};

}  // namespace quillon
