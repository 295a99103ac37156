#pragma once

#include <compare>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

namespace quillon {

// An ordered message stream from the backend to one page, created by the page and passed
// with a command. Messages sent on one channel arrive in the order sent; sends are
// thread-safe. A send returns false once the page that owns the channel is gone.
// Names one channel of one page: channel ids are the page's own, so two pages may use the
// same number for different channels.
struct PageChannelKey {
    const void* page = nullptr;
    std::uint64_t id = 0;
    auto operator<=>(const PageChannelKey&) const = default;
};

class PageChannel {
public:
    virtual ~PageChannel() = default;
    // The page and id this channel was made for; by default the object itself names it.
    virtual PageChannelKey key() const { return {this, 0}; }
    virtual bool send(const nlohmann::ordered_json& message) = 0;
    // A message that only its newest value matters of (a transfer's progress): while one such
    // message of the channel waits for a page that is behind, a later one may take its place.
    // The last one sent is always delivered.
    virtual bool send_latest(const nlohmann::ordered_json& message) { return send(message); }
    virtual bool send_bytes(std::span<const std::uint8_t> bytes) = 0;
    // Sends at once what the channel holds back from a page that is behind; called before the
    // reply to the command that made the channel goes out, which must come after it.
    virtual void flush() {}
};

}  // namespace quillon
