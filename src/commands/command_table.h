#pragma once

#include "core/json.h"
#include "core/result.h"
#include "platform/paths.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class AppState;
class PageChannel;
class EventSink;
struct Session;
class TaskPool;

enum class ArgKind { String, Boolean, U32, Bytes, StringArray, Channel, Object };

struct ArgSpec {
    std::string name;
    ArgKind kind;
    bool optional = false;
    // For ArgKind::Object, String and StringArray (each string): checks the value; returns what
    // was expected when it does not fit.
    std::function<std::optional<std::string>(const Json&)> check = {};
};

// Decoded arguments of one call. Every accessor is for an argument that decoding has
// already checked, so a wrong name or type here is a programming error.
class Args {
public:
    Args() = default;
    Args(Json values, std::map<std::string, std::shared_ptr<PageChannel>> channels)
        : values_(std::move(values)), channels_(std::move(channels)) {}

    bool has(const std::string& name) const;
    std::string string(const std::string& name) const;
    std::optional<std::string> optional_string(const std::string& name) const;
    bool boolean(const std::string& name) const;
    std::uint32_t u32(const std::string& name) const;
    std::vector<std::uint8_t> bytes(const std::string& name) const;
    std::vector<std::string> strings(const std::string& name) const;
    const Json& json(const std::string& name) const;
    std::shared_ptr<PageChannel> channel(const std::string& name) const;

private:
    Json values_ = Json::object();
    std::map<std::string, std::shared_ptr<PageChannel>> channels_;
};

// What a command may use besides its arguments.
struct CommandContext {
    AppState& state;
    EventSink& events;
    const Paths& paths;
    TaskPool& pool;  // for work a command starts beside itself (a probe it may walk away from)
};

enum class RunMode {
    Task,    // runs on the task pool; the reply comes when it finishes
    Direct,  // runs to completion on the calling thread, before it handles anything else
};

using CommandFn = std::function<Result<Json>(const Args&, CommandContext&)>;

// A command body that works on the session its call names.
using SessionCommandFn = std::function<Result<Json>(const Session&, const Args&, CommandContext&)>;

// Runs `body` on the session named by the call's "sessionId" argument; an unknown id fails
// with `session_not_found` before the body runs.
CommandFn on_session(SessionCommandFn body);

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    RunMode mode;
    CommandFn run;
};

// Maps a channel argument's id, as sent by the page, to the live channel (or null).
using PageChannelResolver = std::function<std::shared_ptr<PageChannel>(std::uint64_t id)>;
// Receives a call's outcome exactly once, on the calling thread (direct commands and
// failures before running) or on a task thread.
using Reply = std::function<void(Result<Json>)>;

// The page's key for a channel argument: {"__channel": id}.
inline constexpr const char* channel_key = "__channel";

// The commands the page can call, by exact, case-sensitive name.
class CommandTable {
public:
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

    // Selects the command, decodes its arguments and runs it; unknown names and bad
    // arguments are answered before anything runs.
    void dispatch(const std::string& name, const Json& args, const PageChannelResolver& channels,
                  CommandContext& context, TaskPool& pool, Reply reply) const;

    static Result<Args> decode(const Command& command, const Json& args, const PageChannelResolver& channels);

private:
    std::map<std::string, Command, std::less<>> commands_;
};

// The table with every command the backend offers.
CommandTable make_command_table();

}  // namespace quillon
