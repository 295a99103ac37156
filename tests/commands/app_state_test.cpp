/*
 * Tests the shared registry of sessions and shells, the list of running transfers and the cancel
 * token. A session gets a fresh id when inserted, and lookups must match that id byte for byte.
 * Shells are registered against a session id. Removing a session drops its shells and only then
 * calls the disconnect callback, once. RunningTransfers keys each token by a page address plus a
 * channel number, and an entry stays listed only while the handle returned by add is alive; cancel
 * hooks likewise last only as long as their returned handle.
 */
#include "commands/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace quillon;

namespace {

// Builds a session whose first two fields are null; these tests read only server_id, which is
// enough to tell sessions apart.
std::shared_ptr<const Session> session_for(const std::string& server_id) {
    return std::make_shared<const Session>(Session{nullptr, nullptr, server_id});
}

// Each char goes through unsigned char before toupper, because passing a negative char value to
// toupper is undefined behaviour.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

}  // namespace

TEST(AppState, LookupSessionMatchesExactBytesOnly) {
    AppState state;
    const std::string id = state.insert_session(session_for("srv-1"));

    auto found = state.lookup_session(id);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->server_id, "srv-1");

    // Each wrong id is a near miss of the real one: empty, upper-cased, with a trailing space, or
    // missing its first character. All must fail with the same text, so lookup does no trimming,
    // prefix matching or case folding.
    for (const std::string& wrong : {std::string(), upper(id), id + " ", id.substr(1)}) {
        auto missing = state.lookup_session(wrong);
        ASSERT_FALSE(missing) << wrong;
        EXPECT_EQ(missing.error(), "session not found (disconnected?)");
    }
}

TEST(AppState, LookupShellFailsForUnknownIds) {
    AppState state;
    auto missing = state.lookup_shell("no-such-shell");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "shell not found");
}

TEST(AppState, RemovingUnknownEntriesSucceedsAndSendsNothing) {
    AppState state;
    int disconnects = 0;
    // Removing an id that was never inserted does nothing: neither the disconnect callback nor the
    // shell close callback runs.
    state.remove_session("unknown", [&](const Session&) { ++disconnects; });
    int closes = 0;
    state.shells()->remove("unknown", [&](ShellWriter&) { ++closes; });
    EXPECT_EQ(disconnects, 0);
    EXPECT_EQ(closes, 0);
}

TEST(AppState, RemoveSessionDropsItsShellsFirstAndDisconnectsOnce) {
    AppState state;
    const std::string kept_session = state.insert_session(session_for("a"));
    const std::string gone_session = state.insert_session(session_for("b"));
    const std::string kept_shell = state.shells()->insert({kept_session, nullptr});
    const std::string gone_shell = state.shells()->insert({gone_session, nullptr});

    std::vector<std::string> disconnected;
    state.remove_session(gone_session, [&](const Session& s) {
        // The shells are already gone when the disconnect is sent.
        EXPECT_FALSE(state.shells()->lookup(gone_shell));
        disconnected.push_back(s.server_id);
    });
    // The second removal of the same id finds nothing, so its callback never runs and the vector
    // still holds only "b".
    state.remove_session(gone_session, [&](const Session& s) { disconnected.push_back(s.server_id); });

    EXPECT_EQ(disconnected, std::vector<std::string>{"b"});
    EXPECT_FALSE(state.lookup_session(gone_session));
    EXPECT_TRUE(state.lookup_session(kept_session));
    EXPECT_EQ(state.lookup_shell(gone_shell).error(), "shell not found");
    EXPECT_TRUE(state.lookup_shell(kept_shell));
}

TEST(AppState, SessionIdsAreFreshEachTime) {
    AppState state;
    // Two inserts with the same server_id still get distinct ids, and both stay findable, so ids
    // are not derived from the server.
    const std::string first = state.insert_session(session_for("same"));
    const std::string second = state.insert_session(session_for("same"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(state.lookup_session(first));
    EXPECT_TRUE(state.lookup_session(second));
}

namespace {

// A channel that names itself as the bridge's do: by its page and its id.
class KeyedChannel : public PageChannel {
public:
    explicit KeyedChannel(PageChannelKey key) : key_(key) {}
    PageChannelKey key() const override { return key_; }
    bool send(const nlohmann::ordered_json&) override { return true; }
    bool send_bytes(std::span<const std::uint8_t>) override { return true; }

private:
    PageChannelKey key_;
};

}  // namespace

TEST(RunningTransfers, ACancelReachesOnlyTheSameChannelOfTheSamePage) {
    RunningTransfers transfers;
    // Both ints hold 0, but as separate objects they have distinct addresses, and the address is
    // what tells the pages apart in a key.
    const int page_a = 0, page_b = 0;  // two pages, told apart by address
    // a7 and b7 share channel number 7 on different pages; a8 shares a7's page but not its number,
    // so each key differs from a7 in one part only.
    const KeyedChannel a7({&page_a, 7}), b7({&page_b, 7}), a8({&page_a, 8});
    auto on_a7 = std::make_shared<CancelToken>();
    auto on_b7 = std::make_shared<CancelToken>();
    auto on_a8 = std::make_shared<CancelToken>();
    // The returned handles are kept in scope so that all three entries stay listed while the
    // cancel runs.
    const auto listed_a7 = transfers.add(a7.key(), on_a7);
    const auto listed_b7 = transfers.add(b7.key(), on_b7);
    const auto listed_a8 = transfers.add(a8.key(), on_a8);

    // A new channel object with the same page address and number produces an equal key, so
    // matching compares key values, not channel objects.
    transfers.cancel(KeyedChannel({&page_a, 7}).key());
    EXPECT_TRUE(on_a7->cancelled());
    EXPECT_FALSE(on_b7->cancelled());
    EXPECT_FALSE(on_a8->cancelled());
    // Cancelling does not unlist anything: the count stays 3 because the handles are still alive.
    EXPECT_EQ(transfers.size(), 3u);
}

TEST(RunningTransfers, AnEndedTransferIsNoLongerListed) {
    RunningTransfers transfers;
    const int page = 0;
    auto token = std::make_shared<CancelToken>();
    {
        // The handle returned by add is destroyed at the closing brace, and that unlists the
        // transfer.
        const auto listed = transfers.add({&page, 1}, token);
        EXPECT_EQ(transfers.size(), 1u);
    }
    EXPECT_EQ(transfers.size(), 0u);
    // With the entry gone, a cancel on the same key reaches no token.
    transfers.cancel({&page, 1});
    EXPECT_FALSE(token->cancelled());
}

TEST(CancelToken, HooksRunOnceAndNotAfterTheyGo) {
    CancelToken token;
    int kept = 0, dropped = 0;
    // This handle lives for the whole test, so its hook stays registered.
    const auto hook = token.on_cancel([&] { ++kept; });
    {
        // This handle is destroyed at once, so its hook must never run.
        const auto gone = token.on_cancel([&] { ++dropped; });
    }
    token.cancel();
    // A second cancel does not run the hooks again, so kept stays at 1.
    token.cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    // Added to a cancelled token, a hook runs at once.
    const auto late = token.on_cancel([&] { ++kept; });
    EXPECT_EQ(kept, 2);
}
