#pragma once

#include "core/app_state.h"
#include "core/commands.h"
#include "core/task_pool.h"

namespace quillon {

class EventSink;

// Everything the bridges share: the registry, the command table and the task pool.
// One per process, living until it ends.
class Backend {
public:
    explicit Backend(EventSink& events) : table(make_command_table()), context{state, events} {}

    AppState state;
    CommandTable table;
    TaskPool pool;
    CommandContext context;
};

}  // namespace quillon
