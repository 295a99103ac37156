/*
 * Checks json_text, which renders a Json as compact text, and parse_json, which parses outside
 * text into a Result<Json> under a nesting bound. Invalid UTF-8 in strings, keys, array elements
 * or nested values is replaced in the output, and every output must parse back. Accepted text
 * re-renders to itself, and refused text gets one of two fixed errors.
 */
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
    // The UTF-8 encoding of U+FFFD, expected once for each invalid byte.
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
        // Parsing without exceptions shows the output is valid JSON even where the input strings
        // were not.
        EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded()) << c.what;
    }
}

// For valid values, non-ASCII text included, the output is byte for byte the compact dump().
TEST(JsonText, ValidValuesAreTheCompactDump) {
    const Json value = {
        {"online", true}, {"oomCount", 3}, {"oomLast", "2024-01-02 ş"}, {"list", {1.5, false}}};
    EXPECT_EQ(json_text(value), value.dump());
    EXPECT_EQ(json_text(nullptr), "null");
}

// Text from outside is refused past 64 levels of arrays and objects, before a value that deep
// exists to be copied or dropped; anything shallower is an ordinary value.
TEST(ParseJson, RefusesValuesNestedBeyondTheBound) {
    // arrays(n) is n opening brackets then n closing ones, a depth of n; arrays(64) is the deepest
    // accepted.
    const auto arrays = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    std::string objects_65;
    for (int i = 0; i < 65; ++i) objects_65 += "{\"a\":";
    // 65 nested objects with 1 as the innermost value, closed by 65 braces.
    objects_65 += "1" + std::string(65, '}');
    struct Case {
        std::string what;
        std::string text;
        std::string error;  // empty: parsed
    };
    const std::vector<Case> cases = {
        {"64 arrays", arrays(64), ""},
        {"65 arrays", arrays(65), "nested deeper than 64 levels"},
        {"65 objects", objects_65, "nested deeper than 64 levels"},
        {"200 000 arrays", arrays(200'000), "nested deeper than 64 levels"},
        {"deep inside a shallow object", "{\"ok\":1,\"x\":" + arrays(100'000) + "}",
         "nested deeper than 64 levels"},
        {"unclosed", "[[", "not JSON"},
        {"not JSON at all", "hello", "not JSON"},
        {"an argument object", "{\"sessionId\":\"s\",\"paths\":[\"/a\",\"/b\"]}", ""},
    };
    for (const Case& c : cases) {
        Result<Json> parsed = parse_json(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
            // Accepted cases are written compactly, so re-rendering must give the input text back.
            EXPECT_EQ(json_text(*parsed), c.text) << c.what;
        } else {
            ASSERT_FALSE(parsed) << c.what;
            EXPECT_EQ(parsed.error(), c.error) << c.what;
        }
    }
}
