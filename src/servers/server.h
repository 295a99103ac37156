#pragma once

#include "core/json.h"
#include "core/result.h"
#include "ssh/connect_target.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// A local port that, while the server's tab is connected, leads to `host`:`port` as the
// server sees it.
struct PortForward {
    std::uint16_t local_port = 0;  // "localPort"
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const PortForward&) const = default;
};

// One saved server. Field order is the order in which records are written.
struct Server {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    AuthMethod auth = AuthMethod::Password;
    std::optional<std::string> key_path;  // "keyPath"; absent when not set
    std::optional<std::string> jump_host =
        std::nullopt;                        // "jumpHost": the id of the server to connect through
    std::vector<PortForward> forwards = {};  // absent when empty

    bool operator==(const Server&) const = default;
};

// "password", "key" or "agent".
std::string_view auth_method_text(AuthMethod auth);
std::optional<AuthMethod> parse_auth_method(std::string_view text);

// Decodes one record. Keys that are not record fields are ignored; `keyPath` and `jumpHost` may
// be missing or null, `forwards` missing. On failure the error says what was expected, as a noun phrase ("a
// server whose `port` is an integer from 0 to 65535"), so callers can put it after "expected ".
Result<Server> server_from_json(const Json& value);

// The record with its fields in order; `keyPath` and `jumpHost` only when set, `forwards` only
// when not empty, so records without them are written as before.
Json server_to_json(const Server& server);
Json servers_to_json(const std::vector<Server>& servers);

// The argument check for a `Server` argument of the command table: what was expected, or
// nothing when the value is a valid record.
std::optional<std::string> check_server_arg(const Json& value);

// Parses the text of servers.json (any JSON layout). The error is the reason alone, without
// the file's path; a syntax error names its line and column.
Result<std::vector<Server>> parse_servers(std::string_view text);

// The written form of servers.json: two-space indentation, one field per line, a blank after
// each colon, no trailing newline; "[]" for an empty list.
std::string format_servers(const std::vector<Server>& servers);

}  // namespace quillon
