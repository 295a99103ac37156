/*
 * Converts saved server records between JSON and `Server`, in both directions. Decoding runs one
 * small helper per field; on failure each returns a noun phrase naming what was expected, and
 * callers put "expected " in front of it. `parse_servers` parses the whole file, decodes the
 * records in order and stops at the first bad one, giving its 1-based position. Encoding writes
 * the fields in a fixed order and leaves out optional fields that are unset or empty. Both
 * directions map auth method names through one table.
 */
#include "servers/server.h"

#include <array>
#include <utility>

namespace quillon {

namespace {

// One table serves both `auth_method_text` and `parse_auth_method`, so the written and accepted
// names cannot drift apart.
constexpr std::array<std::pair<AuthMethod, std::string_view>, 3> auth_names = {{
    {AuthMethod::Password, "password"},
    {AuthMethod::Key, "key"},
    {AuthMethod::Agent, "agent"},
}};

// After "expected " this reads "expected a server with the field `port`".
Error missing(std::string_view field) { return fail("a server with the field `" + std::string(field) + "`"); }

Error wrong(std::string_view field, std::string_view what) {
    return fail("a server whose `" + std::string(field) + "` is " + std::string(what));
}

// The value of a required field, or null when it is missing.
const Json* field(const Json& record, const char* name) {
    auto it = record.find(name);
    return it == record.end() ? nullptr : &*it;
}

Result<std::string> required_string(const Json& record, const char* name) {
    const Json* value = field(record, name);
    // A missing field and a field of the wrong type give different messages.
    if (!value) return missing(name);
    if (!value->is_string()) return wrong(name, "a string");
    return value->get<std::string>();
}

// A port number from `lowest` to 65535; nothing for any other value.
std::optional<std::uint16_t> port_number(const Json& value, std::uint16_t lowest) {
    if (!value.is_number_integer()) return std::nullopt;
    // Unsigned and signed values are read separately so neither conversion wraps; a negative such
    // as -1 is read as int64 and fails the `lowest` check.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n < lowest || n > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(n);
    }
    const auto n = value.get<std::int64_t>();
    if (n < lowest || n > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(n);
}

Result<std::uint16_t> required_port(const Json& record) {
    const Json* value = field(record, "port");
    if (!value) return missing("port");
    // The server's own port accepts 0, while forward ports below use a lowest value of 1.
    auto port = port_number(*value, 0);
    if (!port) return wrong("port", "an integer from 0 to 65535");
    return *port;
}

Result<AuthMethod> required_auth(const Json& record) {
    const Json* value = field(record, "auth");
    if (!value) return missing("auth");
    std::optional<AuthMethod> auth;
    // A non-string value leaves `auth` empty, so it gets the same message as an unknown name.
    if (value->is_string()) auth = parse_auth_method(value->get_ref<const std::string&>());
    if (!auth) return wrong("auth", "\"password\", \"key\" or \"agent\"");
    return *auth;
}

Result<std::optional<std::string>> optional_string(const Json& record, const char* name) {
    const Json* value = field(record, name);
    // Missing and null both decode as unset, so writing the record back drops a null field.
    if (!value || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return wrong(name, "a string or null");
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::vector<PortForward>> optional_forwards(const Json& record) {
    const Json* value = field(record, "forwards");
    // Only absence means an empty list; a null `forwards` is not an array and is rejected.
    if (!value) return std::vector<PortForward>();
    // Every fault in any entry reports this one message for the whole list.
    const auto bad = [] {
        return wrong("forwards",
                     "a list of {\"localPort\", \"host\", \"port\"} with ports from 1 to 65535 and a host");
    };
    if (!value->is_array()) return bad();
    std::vector<PortForward> forwards;
    for (const Json& entry : *value) {
        if (!entry.is_object()) return bad();
        const Json* local_port = field(entry, "localPort");
        const Json* host = field(entry, "host");
        const Json* port = field(entry, "port");
        if (!local_port || !host || !port || !host->is_string() ||
            host->get_ref<const std::string&>().empty())
            return bad();
        // Both ports must be integers from 1 to 65535; `port_number` returns nothing for anything
        // else, including strings.
        auto local = port_number(*local_port, 1);
        auto remote = port_number(*port, 1);
        if (!local || !remote) return bad();
        forwards.push_back({*local, host->get<std::string>(), *remote});
    }
    return forwards;
}

// nlohmann prefixes its messages with an internal tag ("[json.exception.parse_error.101] ");
// the rest names the line and column of the fault.
std::string reader_message(const std::exception& e) {
    std::string_view text = e.what();
    if (text.starts_with("[json.exception.")) {
        // Without a closing "] " the message is kept whole.
        if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

}  // namespace

std::string_view auth_method_text(AuthMethod auth) {
    for (const auto& [method, name] : auth_names) {
        if (method == auth) return name;
    }
    // Reached only for an `AuthMethod` value outside the table.
    return "password";
}

std::optional<AuthMethod> parse_auth_method(std::string_view text) {
    for (const auto& [method, name] : auth_names) {
        if (name == text) return method;
    }
    return std::nullopt;
}

Result<Server> server_from_json(const Json& value) {
    if (!value.is_object()) return fail("a server object");
    Server server;
    // Fields are checked in record order, so the first bad one is the one reported.
    auto id = required_string(value, "id");
    // Each failed helper hands its error on unchanged, so the noun-phrase form survives to the
    // caller.
    if (!id) return std::move(id).take_error();
    auto name = required_string(value, "name");
    if (!name) return std::move(name).take_error();
    auto host = required_string(value, "host");
    if (!host) return std::move(host).take_error();
    auto port = required_port(value);
    if (!port) return std::move(port).take_error();
    auto user = required_string(value, "user");
    if (!user) return std::move(user).take_error();
    auto auth = required_auth(value);
    if (!auth) return std::move(auth).take_error();
    auto key_path = optional_string(value, "keyPath");
    if (!key_path) return std::move(key_path).take_error();
    auto jump_host = optional_string(value, "jumpHost");
    if (!jump_host) return std::move(jump_host).take_error();
    auto forwards = optional_forwards(value);
    if (!forwards) return std::move(forwards).take_error();
    // Positional initialisation, so it has to follow the member order of `Server`.
    return Server{
        std::move(*id),       std::move(*name),      std::move(*host),    *port, std::move(*user), *auth,
        std::move(*key_path), std::move(*jump_host), std::move(*forwards)};
}

Json server_to_json(const Server& server) {
    Json out = Json::object();
    out["id"] = server.id;
    out["name"] = server.name;
    out["host"] = server.host;
    out["port"] = server.port;
    out["user"] = server.user;
    out["auth"] = auth_method_text(server.auth);
    // Written only when set, so a record decoded with a null `keyPath` writes no `keyPath` at all.
    if (server.key_path) out["keyPath"] = *server.key_path;
    if (server.jump_host) out["jumpHost"] = *server.jump_host;
    // An empty list is left out, which matches how decoding treats a missing `forwards`.
    if (!server.forwards.empty()) {
        Json forwards = Json::array();
        for (const PortForward& forward : server.forwards) {
            Json entry = Json::object();
            entry["localPort"] = forward.local_port;
            entry["host"] = forward.host;
            entry["port"] = forward.port;
            forwards.push_back(std::move(entry));
        }
        out["forwards"] = std::move(forwards);
    }
    return out;
}

Json servers_to_json(const std::vector<Server>& servers) {
    Json out = Json::array();
    for (const Server& server : servers) out.push_back(server_to_json(server));
    return out;
}

std::optional<std::string> check_server_arg(const Json& value) {
    auto server = server_from_json(value);
    // Runs the full decoder and throws the record away, so the argument check and file loading
    // accept exactly the same records.
    if (server) return std::nullopt;
    return server.error();
}

Result<std::vector<Server>> parse_servers(std::string_view text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& e) {
        return fail(reader_message(e));
    }
    if (!document.is_array()) {
        return fail("expected an array of servers, got " + std::string(document.type_name()));
    }
    std::vector<Server> servers;
    servers.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        auto server = server_from_json(document[i]);
        // Counts from 1, so the first record in the array is "record 1".
        if (!server) return fail("record " + std::to_string(i + 1) + ": expected " + server.error());
        servers.push_back(std::move(*server));
    }
    return servers;
}

std::string format_servers(const std::vector<Server>& servers) {
    // Record texts came from valid JSON (the page's arguments or the file), so they are valid
    // UTF-8; replacing instead of throwing keeps a stray byte from failing a save.
    return servers_to_json(servers).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillon
