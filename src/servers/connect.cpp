/*
 * Turns a saved server into a live SSH connection, either directly or through a chain of jump
 * hosts. `jump_chain` follows each server's `jump_host` id through the catalogue, from the target
 * outward, and rejects ids that are not in the catalogue and chains that loop; it then reverses
 * the list so the first hop is the one connected first. `connect_through` takes that list and
 * opens each hop in turn, tunnelling every later connection through the one before, and records
 * the hops in a shared `JumpRoute`. `connect_target` is the one mapping from a saved server to
 * what the SSH layer needs, and both the direct and the tunnelled paths use it.
 */
#include "servers/connect.h"

#include <algorithm>
#include <utility>

namespace quillon {

ConnectTarget connect_target(const Server& server) {
    return ConnectTarget{server.host, server.port, server.user, server.auth, server.key_path};
}

Result<std::shared_ptr<Connection>> connect_and_authenticate(const Server& server,
                                                             const std::optional<std::string>& password,
                                                             const ConnectOptions& options) {
    return Connection::connect(connect_target(server), password, options);
}

namespace {

// The name used in every error message; falls back to the host when the server has no name.
std::string shown_name(const Server& server) { return server.name.empty() ? server.host : server.name; }

}  // namespace

Result<std::vector<Server>> jump_chain(const std::vector<Server>& catalogue, const Server& target) {
    // Seeded with the target, so a jump host that points back at the target counts as a loop; it
    // also holds the whole path for the loop message.
    std::vector<Server> passed{target};
    std::vector<Server> chain;
    const Server* current = &target;
    while (current->jump_host) {
        // `id` refers into `*current`, which may live in `chain`; it is read only before
        // `chain.push_back` below can reallocate.
        const std::string& id = *current->jump_host;
        auto found =
            std::find_if(catalogue.begin(), catalogue.end(), [&](const Server& s) { return s.id == id; });
        if (found == catalogue.end()) {
            return fail("the jump host of " + shown_name(*current) + " is not in the server list (" + id +
                        ")");
        }
        // `seen` is computed before the push so the repeated server ends the printed path: A jumps
        // via B, B via A gives "A → B → A".
        const bool seen =
            std::any_of(passed.begin(), passed.end(), [&](const Server& s) { return s.id == id; });
        passed.push_back(*found);
        if (seen) {
            std::string names;
            for (const Server& s : passed) names += (names.empty() ? "" : " → ") + shown_name(s);
            return fail("the jump hosts form a loop: " + names);
        }
        chain.push_back(*found);
        current = &chain.back();
    }
    // Built from the target outward; reversing puts first the host this computer reaches directly,
    // e.g. T via B via A: [B, A] becomes [A, B].
    std::reverse(chain.begin(), chain.end());
    return chain;
}

Result<RoutedConnection> connect_through(const Server& target, const std::vector<Server>& hops,
                                         const PasswordSource& password_of, const ConnectOptions& options) {
    // Closes what is open when a later step fails.
    auto route = std::make_shared<JumpRoute>();
    std::shared_ptr<Connection> previous;
    std::string previous_name;
    // `give_up` disconnects only `previous`, the last connection opened.
    auto give_up = [&](std::string error) -> Result<RoutedConnection> {
        if (previous) previous->disconnect();
        return fail(std::move(error));
    };
    // Runs one step past the hops so the target goes through the same code: with two hops, i = 0
    // and 1 are hops and i = 2 is the target.
    for (std::size_t i = 0; i <= hops.size(); ++i) {
        const bool is_target = i == hops.size();
        const Server& server = is_target ? target : hops[i];
        // A jump host's failure carries its name; the target's reads as for a direct connection.
        const std::string prefix = is_target ? "" : "jump host " + shown_name(server) + ": ";
        const auto password = password_of(server.id);
        // A failed placeholder, so either branch can assign the result.
        Result<std::shared_ptr<Connection>> connected = fail("");
        // No earlier connection means the first hop, or the target when there are no hops, so the
        // connection is direct.
        if (!previous) {
            connected = connect_and_authenticate(server, password, options);
        } else {
            // Asks the previous connection for a channel to this server's host and port as that
            // host sees them.
            auto end = open_tunnel(*previous, server.host, server.port);
            if (!end) {
                const std::string who = is_target ? shown_name(server) + " " : prefix;
                return give_up(who + "cannot be reached through jump host " + previous_name + " (" +
                               server.host + ":" + std::to_string(server.port) + "): " + end.error());
            }
            connected =
                Connection::connect_over(std::move(end->socket), connect_target(server), password, options);
            // A hop is recorded only once the connection over it succeeds; it keeps the connection
            // the tunnel runs through.
            if (connected) route->add(JumpRoute::Hop{previous, std::move(end->tunnel)});
        }
        if (!connected) return give_up(prefix + connected.error());
        // The route is null for a direct connection, so callers can tell the two apart.
        if (is_target) return RoutedConnection{std::move(*connected), route->empty() ? nullptr : route};
        previous = std::move(*connected);
        previous_name = shown_name(server);
    }
    return fail("unreachable");  // the loop returns at the target
}

}  // namespace quillon
