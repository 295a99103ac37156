#include "commands/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace quillon;

namespace {

std::shared_ptr<const Session> session_for(const std::string& server_id) {
    return std::make_shared<const Session>(Session{nullptr, nullptr, server_id});
}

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
    state.remove_session(gone_session, [&](const Session& s) { disconnected.push_back(s.server_id); });

    EXPECT_EQ(disconnected, std::vector<std::string>{"b"});
    EXPECT_FALSE(state.lookup_session(gone_session));
    EXPECT_TRUE(state.lookup_session(kept_session));
    EXPECT_EQ(state.lookup_shell(gone_shell).error(), "shell not found");
    EXPECT_TRUE(state.lookup_shell(kept_shell));
}

TEST(AppState, SessionIdsAreFreshEachTime) {
    AppState state;
    const std::string first = state.insert_session(session_for("same"));
    const std::string second = state.insert_session(session_for("same"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(state.lookup_session(first));
    EXPECT_TRUE(state.lookup_session(second));
}
