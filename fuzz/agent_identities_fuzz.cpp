// Feeds arbitrary bytes to the reader of the agent's identities answer, as the message after
// its length. Besides crashes, undefined behaviour and leaks it checks that every identity
// lies inside the message: written out again, the identities give back the message's start.

#include "core/byte_order.h"
#include "ssh/agent_identities.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quillon;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "agent_identities_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> message(data, data + size);
    auto identities = split_agent_identities(message);
    auto count = parse_agent_identities(message);
    require(identities.ok() == count.ok(), "the two readers disagree");
    if (!identities) {
        require(!identities.error().empty(), "empty error text");
        return 0;
    }
    require(*count == identities->size(), "the two readers count differently");
    std::vector<std::uint8_t> again{agent_identities_answer};
    append_be32(again, static_cast<std::uint32_t>(identities->size()));
    for (const AgentIdentity& identity : *identities) {
        for (const auto* field : {&identity.blob, &identity.comment}) {
            append_be32(again, static_cast<std::uint32_t>(field->size()));
            again.insert(again.end(), field->begin(), field->end());
        }
    }
    require(again.size() <= message.size() && std::equal(again.begin(), again.end(), message.begin()),
            "identities do not write back to the message");
    return 0;
}
