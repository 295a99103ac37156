/*
 * Checks and runs the commands a page calls. dispatch finds the command by name, decode checks the
 * JSON arguments against its ArgSpec list and resolves channel arguments, and the body then runs
 * on the calling thread or as a pool task according to its RunMode. Every path through dispatch
 * calls the reply once. Checked values are stored in Args, whose accessors read them back without
 * checking again; on_session wraps a body so it receives the session named by "sessionId".
 */
#include "commands/command_table.h"

#include "commands/app_state.h"
#include "core/task_pool.h"

#include <limits>

namespace quillon {

namespace {

// Fills the "expected ..., got ..." part of an argument error.
const char* expected_text(ArgKind kind) {
    switch (kind) {
        case ArgKind::String:
            return "a string";
        case ArgKind::Boolean:
            return "a boolean";
        case ArgKind::U32:
            return "an unsigned 32-bit integer";
        case ArgKind::Bytes:
            return "an array of bytes (integers 0 to 255)";
        case ArgKind::StringArray:
            return "an array of strings";
        case ArgKind::Channel:
            return "a channel";
        case ArgKind::Object:
            return "an object";
    }
    return "a value";
}

// Signed and unsigned integers are checked apart: -1 fails, 4294967295 fits, 4294967296 fails; a
// float such as 3.0 passes neither test.
bool fits_u32(const Json& value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_integer()) {
        auto n = value.get<std::int64_t>();
        return n >= 0 && n <= std::numeric_limits<std::uint32_t>::max();
    }
    return false;
}

// Example: 255 fits, 256 and -1 fail, as does 3.0.
bool is_byte(const Json& value) {
    if (!value.is_number_integer()) return false;
    auto n = value.get<std::int64_t>();
    return n >= 0 && n <= 255;
}

// Accepts only an object with the single key: {"__channel": 7} gives 7, while an extra key or a
// negative id gives nothing; the sign is checked before reading it as unsigned.
std::optional<std::uint64_t> channel_id(const Json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(channel_key);
    if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
    return it->get<std::uint64_t>();
}

// Returns what was expected when `value` does not fit `arg`.
std::optional<std::string> check_value(const ArgSpec& arg, const Json& value) {
    // For String and Object the answer of `arg.check` is final; for StringArray each item is
    // checked only after all are strings, and the first failing item's text is returned.
    bool fits = false;
    switch (arg.kind) {
        case ArgKind::String:
            if (!value.is_string()) break;
            if (arg.check) return arg.check(value);
            fits = true;
            break;
        case ArgKind::Boolean:
            fits = value.is_boolean();
            break;
        case ArgKind::U32:
            fits = fits_u32(value);
            break;
        case ArgKind::Bytes:
            fits = value.is_array() && std::all_of(value.begin(), value.end(), is_byte);
            break;
        case ArgKind::StringArray:
            fits = value.is_array() &&
                   std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
            if (fits && arg.check) {
                for (const Json& item : value) {
                    if (auto expected = arg.check(item)) return expected;
                }
            }
            break;
        case ArgKind::Channel:
            fits = channel_id(value).has_value();
            break;
        case ArgKind::Object:
            if (!value.is_object()) break;
            if (arg.check) return arg.check(value);
            fits = true;
            break;
    }
    if (fits) return std::nullopt;
    return std::string(expected_text(arg.kind));
}

// Example: key "path" of command "open" missing gives "invalid args `path` for command `open`:
// missing required key".
Error bad_argument(const std::string& command, const std::string& key, const std::string& why) {
    return fail("invalid args `" + key + "` for command `" + command + "`: " + why);
}

}  // namespace

bool Args::has(const std::string& name) const {
    // A null value counts as absent; channel arguments live in their own map.
    return channels_.contains(name) || (values_.contains(name) && !values_.at(name).is_null());
}

// A missing name or a wrong type is not caught here; inside run_guarded a std::exception becomes
// the command's failure text.
std::string Args::string(const std::string& name) const { return values_.at(name).get<std::string>(); }

// Absent or null gives nullopt.
std::optional<std::string> Args::optional_string(const std::string& name) const {
    if (!has(name)) return std::nullopt;
    return string(name);
}

bool Args::boolean(const std::string& name) const { return values_.at(name).get<bool>(); }

std::uint32_t Args::u32(const std::string& name) const { return values_.at(name).get<std::uint32_t>(); }

std::vector<std::uint8_t> Args::bytes(const std::string& name) const {
    return values_.at(name).get<std::vector<std::uint8_t>>();
}

std::vector<std::string> Args::strings(const std::string& name) const {
    return values_.at(name).get<std::vector<std::string>>();
}

const Json& Args::json(const std::string& name) const { return values_.at(name); }

std::shared_ptr<PageChannel> Args::channel(const std::string& name) const {
    auto it = channels_.find(name);
    return it == channels_.end() ? nullptr : it->second;
}

void CommandTable::add(Command command) {
    std::string name = command.name;
    // A command with the same name replaces the earlier one.
    commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
    // The map's std::less<> compares against the string_view directly, without building a
    // std::string.
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    // In the map's sorted order of names.
    std::vector<std::string> out;
    for (const auto& [name, command] : commands_) out.push_back(name);
    return out;
}

Result<Args> CommandTable::decode(const Command& command, const Json& args,
                                  const PageChannelResolver& channels) {
    // Null arguments count as none: optional arguments are skipped and the first required one
    // fails with "missing required key".
    if (!args.is_object() && !args.is_null()) {
        return fail("invalid args for command `" + command.name + "`: expected an object, got " +
                    std::string(args.type_name()));
    }
    Json values = Json::object();
    std::map<std::string, std::shared_ptr<PageChannel>> decoded_channels;
    // Arguments are checked in the spec's order and the first failure is returned; keys the spec
    // does not name are not copied into the result.
    for (const ArgSpec& arg : command.args) {
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(arg.name);
            // An explicit null is treated like a missing key.
            if (it != args.end() && !it->is_null()) value = &*it;
        }
        if (!value) {
            if (arg.optional) continue;
            return bad_argument(command.name, arg.name, "missing required key");
        }
        if (auto expected = check_value(arg, *value)) {
            return bad_argument(command.name, arg.name,
                                "expected " + *expected + ", got " + std::string(value->type_name()));
        }
        if (arg.kind == ArgKind::Channel) {
            // channel_id cannot be empty here, since check_value accepted the value; a missing
            // resolver or an unknown id gives "unknown channel".
            std::shared_ptr<PageChannel> channel = channels ? channels(*channel_id(*value)) : nullptr;
            if (!channel) return bad_argument(command.name, arg.name, "unknown channel");
            decoded_channels.emplace(arg.name, std::move(channel));
        } else {
            values[arg.name] = *value;
        }
    }
    return Args(std::move(values), std::move(decoded_channels));
}

namespace {

Result<Json> run_guarded(const Command& command, const Args& args, CommandContext& context) {
    try {
        // Exceptions are caught around the body only; decoding has already run without this guard.
        return command.run(args, context);
    } catch (const std::exception& e) {
        // A command must never take the process down; its failure is its text.
        return fail(e.what());
    }
}

}  // namespace

void CommandTable::dispatch(const std::string& name, const Json& args, const PageChannelResolver& channels,
                            CommandContext& context, TaskPool& pool, Reply reply) const {
    const Command* command = find(name);
    if (!command) {
        reply(fail("command " + name + " not found"));
        return;
    }
    Result<Args> decoded = decode(*command, args, channels);
    if (!decoded) {
        reply(std::move(decoded).take_error());
        return;
    }
    // A direct command replies on the calling thread before dispatch returns.
    if (command->mode == RunMode::Direct) {
        reply(run_guarded(*command, *decoded, context));
        return;
    }
    // The task keeps a pointer into the table and a reference to `context`, so both must outlive
    // the task; the decoded arguments and the reply are moved into it.
    pool.spawn([command, decoded_args = std::move(decoded).value(), &context, reply = std::move(reply)] {
        reply(run_guarded(*command, decoded_args, context));
    });
}

CommandFn on_session(SessionCommandFn body) {
    return [body = std::move(body)](const Args& args, CommandContext& context) -> Result<Json> {
        // Assumes the command declares "sessionId" as a string argument; the local shared pointer
        // keeps the session alive for the body even if it is removed meanwhile.
        auto session = context.state.lookup_session(args.string("sessionId"));
        if (!session) return std::move(session).take_error();
        return body(**session, args, context);
    };
}

}  // namespace quillon
