#pragma once

// What every benchmark needs: the fixtures' environment and a backend driven through the
// command table, as the page drives it.

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/events.h"
#include "core/task_pool.h"
#include "servers/catalogue.h"
#include "support/no_events.h"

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

using quillon::testing::NoEvents;

struct Backend {
    Paths paths;
    AppState state;
    NoEvents events;
    TaskPool pool;
    CommandContext context{state, events, paths, pool};
    CommandTable table = make_command_table();
    std::shared_ptr<PageChannel> channel;  // handed out for every channel argument

    // Saves the fixture's server on `port` (key authentication) and connects; exits on failure.
    std::string connect_fixture(const std::string& port) {
        Server server{"",
                      "bench",
                      env("QL_SSH_HOST"),
                      static_cast<std::uint16_t>(std::stoi(port)),
                      env("QL_TEST_USER"),
                      AuthMethod::Key,
                      env("QL_KEY_ED25519")};
        auto saved = save_server(paths, server, std::nullopt);
        auto session = saved ? call("ssh_connect", Json{{"id", saved->id}})
                             : Result<Json>(std::move(saved).take_error());
        if (!session) {
            std::fprintf(stderr, "connect: %s\n", session.error().c_str());
            std::exit(1);
        }
        return session->get<std::string>();
    }

    Result<Json> call(const std::string& name, const Json& args) {
        std::promise<Result<Json>> done;
        table.dispatch(
            name, args, [this](std::uint64_t) { return channel; }, context, pool,
            [&](Result<Json> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }
};

}  // namespace quillon::bench
