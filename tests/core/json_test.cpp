#include "core/json.h"

#include <gtest/gtest.h>

using namespace quillon;

// Strings from peers may hold any bytes; their JSON text for the page replaces each invalid
// UTF-8 byte with U+FFFD and never throws.
TEST(JsonText, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* what;
        Json value;
        std::string text;
    };
    const std::string fffd = "\xef\xbf\xbd";
    const std::vector<Case> cases = {
        {"plain", Json{{"a", 1}, {"b", "ş€"}}, "{\"a\":1,\"b\":\"ş€\"}"},
        {"error text of a status",
         Json{{"online", true},
              {"error",
               "banner: SSH-3.0-\xff\xfe"
               "A"}},
         "{\"online\":true,\"error\":\"banner: SSH-3.0-" + fffd + fffd + "A\"}"},
        {"cut sequence at the end", Json("caf\xc3"), "\"caf" + fffd + "\""},
        {"latin-1 inside an array", Json::array({"ok", "caf\xe9!"}), "[\"ok\",\"caf" + fffd + "!\"]"},
        {"a key", Json{{"k\x80", nullptr}}, "{\"k" + fffd + "\":null}"},
        {"nested", Json{{"path", "/srv"}, {"detail", Json{{"msg", "\xc0\xaf"}}}},
         "{\"path\":\"/srv\",\"detail\":{\"msg\":\"" + fffd + fffd + "\"}}"},
        {"control characters stay escaped", Json("a\n\x01"), "\"a\\n\\u0001\""},
    };
    for (const Case& c : cases) {
        std::string text;
        ASSERT_NO_THROW(text = json_text(c.value)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << c.what;
    }
}

TEST(JsonText, ValidValuesAreTheCompactDump) {
    const Json value = {
        {"online", true}, {"oomCount", 3}, {"oomLast", "2024-01-02 ş"}, {"list", {1.5, false}}};
    EXPECT_EQ(json_text(value), value.dump());
    EXPECT_EQ(json_text(nullptr), "null");
}
