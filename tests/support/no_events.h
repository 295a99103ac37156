#pragma once

// An event sink for tests and benchmarks that watch no events: every event is dropped.

#include "core/events.h"
#include "core/json.h"

#include <string>

namespace quillon::testing {

class NoEvents : public EventSink {
public:
    void emit_all(const std::string&, const Json&) override {}
    void emit_to(const std::string&, const std::string&, const Json&) override {}
};

}  // namespace quillon::testing
