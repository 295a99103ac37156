#pragma once

// What every benchmark needs: the fixtures' environment and a backend driven through the
// command table, as the page drives it.

#include "core/app_state.h"
#include "core/commands.h"
#include "core/events.h"
#include "core/task_pool.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

namespace quillon::bench {

inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) {
        std::fprintf(stderr, "%s is not set: source the fixtures' env.sh\n", name);
        std::exit(2);
    }
    return v;
}

class NoEvents : public EventSink {
public:
    void emit_all(const std::string&, const Json&) override {}
    void emit_to(const std::string&, const std::string&, const Json&) override {}
};

struct Backend {
    Paths paths;
    AppState state;
    NoEvents events;
    TaskPool pool;
    CommandContext context{state, events, paths};
    CommandTable table = make_command_table();
    std::shared_ptr<Channel> channel;  // handed out for every channel argument

    Result<Json> call(const std::string& name, const Json& args) {
        std::promise<Result<Json>> done;
        table.dispatch(
            name, args, [this](std::uint64_t) { return channel; }, context, pool,
            [&](Result<Json> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }
};

}  // namespace quillon::bench
