#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillon {

// Delivers backend events to the pages: to every window or to the window with one label.
// Callable from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit_all(const std::string& event, const nlohmann::ordered_json& payload) = 0;
    virtual void emit_to(const std::string& label, const std::string& event,
                         const nlohmann::ordered_json& payload) = 0;
};

}  // namespace quillon
