// Feeds arbitrary known_hosts text, a host and a server key to the host key lookup and to the
// code that learns an unknown key. Besides crashes and undefined behaviour it checks what the
// connection relies on: only invalid UTF-8 fails the lookup, a refusal names a line of the
// file, and a learned entry appended to the file makes the same lookup match (an unknown key
// learned once is never asked about again, and never turns a changed or revoked one into a
// match).

#include "core/text.h"
#include "ssh/known_hosts.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillon;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "known_hosts_fuzz: %s\n", what);
    std::abort();
}

// Real public keys of two algorithms, so that lookups reach the key comparison.
const char* const key_texts[] = {
    "AAAAC3NzaC1lZDI1NTE5AAAAIO1eti4IcXmStnezyfk2W854iuFBplOHHFDPtbvNCIcE",
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBFn/"
    "CqfqApcfc2w3VPxfjtb7NvYeH7BXidzOU1ySsl7UVQoMIP3jXoKO/"
    "8Pj4nddqg2rWCRi6gxVjfWRxgwHBKk=",
};

// A host a connection can reach: no blanks, commas or control characters, which no resolver
// accepts and which the file's syntax cannot carry, and no first character that makes a line a
// comment, a marker, a hashed name or a negation.
bool reachable_host(const std::string& host) {
    return !host.empty() && is_valid_utf8(host) &&
           std::string_view("#@|!").find(host[0]) == std::string_view::npos &&
           std::none_of(host.begin(), host.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == 0x7f; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string host = input.ConsumeRandomLengthString(64);
    const std::uint16_t port = input.ConsumeIntegral<std::uint16_t>();
    const unsigned choice = input.ConsumeIntegralInRange<unsigned>(0, 2);
    std::vector<std::uint8_t> blob;
    if (choice < 2) {
        blob = *base64_decode(key_texts[choice]);
    } else {
        blob = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 128));
    }
    const std::string file = input.ConsumeRemainingBytesAsString();
    const std::string host_text = known_hosts_host_text(host, port);

    auto lookup = lookup_known_host(file, host_text, blob);
    if (!lookup) {
        require(!is_valid_utf8(file) && is_valid_utf8(lookup.error()),
                "valid text refused, or error not UTF-8");
        return 0;
    }
    if (lookup->outcome != HostKeyOutcome::Match && lookup->outcome != HostKeyOutcome::Unknown) {
        const auto lines = static_cast<int>(std::count(file.begin(), file.end(), '\n')) + 1;
        require(lookup->line >= 1 && lookup->line <= lines, "a refusal names no line of the file");
    }
    if (choice == 2 || !reachable_host(host)) return 0;

    const std::string tail = file.empty() ? std::string() : file.substr(file.size() - 1);
    const std::string learned = file + known_hosts_entry(tail, file.empty(), host_text, blob);
    auto again = lookup_known_host(learned, host_text, blob);
    require(again.ok(), "learned entry made the file unreadable");
    // A changed or revoked key stays so; otherwise the learned entry is the host's key of that type.
    const HostKeyOutcome expected =
        lookup->outcome == HostKeyOutcome::Changed || lookup->outcome == HostKeyOutcome::Revoked
            ? lookup->outcome
            : HostKeyOutcome::Match;
    require(again->outcome == expected, "learned entry does not match its key");
    return 0;
}
