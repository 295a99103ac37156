#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

namespace quillon {

// An ordered message stream from the backend to one page, created by the page and passed
// with a command. Messages sent on one channel arrive in the order sent; sends are
// thread-safe. A send returns false once the page that owns the channel is gone.
class PageChannel {
public:
    virtual ~PageChannel() = default;
    virtual bool send(const nlohmann::ordered_json& message) = 0;
    virtual bool send_bytes(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quillon
