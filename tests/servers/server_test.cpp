/*
 * Tests how one server record maps to and from JSON. Valid records go through `server_from_json`,
 * and `check_server_arg` must return the same message for rejected ones. Each case starts from one
 * base record and overrides or removes fields, so a failing case differs from a valid record in
 * just those fields. The written form from `format_servers` and `server_to_json` is fixed byte for
 * byte, and `parse_servers` must read back whatever was written and report faults with record
 * numbers and text positions.
 */
#include "servers/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillon;

namespace {

Json web_record() {
    // A minimal record with none of the optional fields `keyPath`, `jumpHost` or `forwards`, so it
    // decodes to `web_server()`.
    return Json::parse(R"({"id":"a1","name":"web","host":"web01","port":22,"user":"root","auth":"key"})");
}

Server web_server() { return Server{"a1", "web", "web01", 22, "root", AuthMethod::Key, std::nullopt}; }

}  // namespace

TEST(ServerRecord, DecodesValidRecords) {
    struct Case {
        const char* what;
        Json change;  // keys set on the web record
        Server expected;
    };
    Server with_key = web_server();
    with_key.key_path = "C:\\keys\\web01";
    Server agent = web_server();
    agent.auth = AuthMethod::Agent;
    Server password = web_server();
    password.auth = AuthMethod::Password;
    // An empty `keyPath` decodes to an empty string, not `nullopt`, so an empty key path stays
    // distinct from a missing one. Port 0 and empty texts are accepted.
    Server edges{"", "", "", 0, "", AuthMethod::Key, std::string()};
    Server top_port = web_server();
    top_port.port = 65535;
    Server jumped = web_server();
    jumped.jump_host = "b7";
    // Forwards are (local port, host, remote port). The second JSON forward lists its keys in
    // another order, so key order does not matter.
    jumped.forwards = {{8080, "127.0.0.1", 80}, {65535, "db.internal", 5432}};

    const std::vector<Case> cases = {
        {"no keyPath", Json::object(), web_server()},
        {"keyPath null", {{"keyPath", Json()}}, web_server()},
        {"keyPath set", {{"keyPath", "C:\\keys\\web01"}}, with_key},
        {"agent", {{"auth", "agent"}}, agent},
        {"password", {{"auth", "password"}}, password},
        {"empty texts are kept",
         {{"id", ""}, {"name", ""}, {"host", ""}, {"user", ""}, {"port", 0}, {"keyPath", ""}},
         edges},
        {"largest port", {{"port", 65535}}, top_port},
        {"jump host and forwards",
         {{"jumpHost", "b7"},
          {"forwards",
           {{{"localPort", 8080}, {"host", "127.0.0.1"}, {"port", 80}},
            {{"port", 5432}, {"host", "db.internal"}, {"localPort", 65535}}}}},
         jumped},
        {"jumpHost null, no forwards", {{"jumpHost", Json()}, {"forwards", Json::array()}}, web_server()},
        {"probe fields are not part of the record",
         {{"online", true}, {"oomCount", 3}, {"oomLast", "x"}},
         web_server()},
    };
    for (const Case& c : cases) {
        Json record = web_record();
        // A shallow merge: each top-level key of `change` overwrites the base record's, and an
        // empty object leaves it as it is.
        for (const auto& [key, value] : c.change.items()) record[key] = value;
        auto server = server_from_json(record);
        ASSERT_TRUE(server) << c.what << ": " << server.error();
        EXPECT_EQ(*server, c.expected) << c.what;
        // For an accepted record, `check_server_arg` returns a false value, meaning no message.
        EXPECT_FALSE(check_server_arg(record)) << c.what;
    }
}

TEST(ServerRecord, RejectsRecordsThatDoNotFit) {
    struct Case {
        const char* key;
        // Because null means "remove the key", the allowed explicit nulls of `keyPath` and
        // `jumpHost` cannot appear as failures here.
        Json value;  // null: the key is left out
        std::string expected;
    };
    // Values are never converted: `"22"` and `22.5` fail as ports, and `auth` is case-sensitive,
    // so `"Key"` fails. Ports run from 0 to 65535.
    const std::vector<Case> cases = {
        {"id", nullptr, "a server with the field `id`"},
        {"id", 7, "a server whose `id` is a string"},
        {"name", nullptr, "a server with the field `name`"},
        {"host", nullptr, "a server with the field `host`"},
        {"host", Json::array(), "a server whose `host` is a string"},
        {"port", nullptr, "a server with the field `port`"},
        {"port", -1, "a server whose `port` is an integer from 0 to 65535"},
        {"port", 65536, "a server whose `port` is an integer from 0 to 65535"},
        {"port", 22.5, "a server whose `port` is an integer from 0 to 65535"},
        {"port", "22", "a server whose `port` is an integer from 0 to 65535"},
        {"user", false, "a server whose `user` is a string"},
        {"auth", nullptr, "a server with the field `auth`"},
        {"auth", "ssh", "a server whose `auth` is \"password\", \"key\" or \"agent\""},
        {"auth", "Key", "a server whose `auth` is \"password\", \"key\" or \"agent\""},
        {"auth", 1, "a server whose `auth` is \"password\", \"key\" or \"agent\""},
        {"keyPath", 5, "a server whose `keyPath` is a string or null"},
        {"jumpHost", 5, "a server whose `jumpHost` is a string or null"},
    };
    for (const Case& c : cases) {
        Json record = web_record();
        if (c.value.is_null()) {
            record.erase(c.key);
        } else {
            record[c.key] = c.value;
        }
        auto server = server_from_json(record);
        ASSERT_FALSE(server) << c.key << " = " << c.value.dump();
        EXPECT_EQ(server.error(), c.expected);
        // Both entry points give the same message. `parse_servers` puts `record N: expected ` in
        // front of it (see the last case of UnreadableContentSaysWhy).
        EXPECT_EQ(check_server_arg(record), c.expected);
    }
    // Forward ports must be 1 to 65535, unlike the server port, which may be 0. Any bad forward
    // gives this one message.
    const std::string bad_forwards =
        "a server whose `forwards` is a list of {\"localPort\", \"host\", \"port\"} with ports from 1 to "
        "65535 and a host";
    // The rejected forms are a plain string, a positional array, local port 0, port 65536, an
    // empty host, a missing host, and a string local port.
    for (const Json& forwards : {Json("8080:h:80"), Json::array({Json::array({8080, "h", 80})}),
                                 Json::array({{{"localPort", 0}, {"host", "h"}, {"port", 80}}}),
                                 Json::array({{{"localPort", 8080}, {"host", "h"}, {"port", 65536}}}),
                                 Json::array({{{"localPort", 8080}, {"host", ""}, {"port", 80}}}),
                                 Json::array({{{"localPort", 8080}, {"port", 80}}}),
                                 Json::array({{{"localPort", "8080"}, {"host", "h"}, {"port", 80}}})}) {
        Json record = web_record();
        record["forwards"] = forwards;
        EXPECT_EQ(check_server_arg(record), bad_forwards) << forwards.dump();
    }
    // Arrays, strings and null are all rejected before any field is looked at.
    for (const Json& not_an_object : {Json::array(), Json("web"), Json()}) {
        EXPECT_EQ(check_server_arg(not_an_object), "a server object");
    }
}

TEST(ServerRecord, WrittenFormIsExact) {
    Server with_key = web_server();
    with_key.key_path = "C:\\keys\\web01";
    // The name holds non-ASCII letters, quotes, a slash and a tab. In the written form only the
    // quotes and the tab are escaped.
    Server odd{"b2", "şifre \"q\"/\t", "10.0.0.1", 2222, "ana", AuthMethod::Password, std::nullopt};

    // An empty list has no newlines, unlike the indented form of a non-empty one.
    EXPECT_EQ(format_servers({}), "[]");
    // `keyPath` is written only when set, with its backslashes doubled. The record without one
    // below ends at `auth`.
    EXPECT_EQ(format_servers({with_key}),
              "[\n"
              "  {\n"
              "    \"id\": \"a1\",\n"
              "    \"name\": \"web\",\n"
              "    \"host\": \"web01\",\n"
              "    \"port\": 22,\n"
              "    \"user\": \"root\",\n"
              "    \"auth\": \"key\",\n"
              "    \"keyPath\": \"C:\\\\keys\\\\web01\"\n"
              "  }\n"
              "]");
    EXPECT_EQ(format_servers({web_server(), odd}),
              "[\n"
              "  {\n"
              "    \"id\": \"a1\",\n"
              "    \"name\": \"web\",\n"
              "    \"host\": \"web01\",\n"
              "    \"port\": 22,\n"
              "    \"user\": \"root\",\n"
              "    \"auth\": \"key\"\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"b2\",\n"
              "    \"name\": \"şifre \\\"q\\\"/\\t\",\n"
              "    \"host\": \"10.0.0.1\",\n"
              "    \"port\": 2222,\n"
              "    \"user\": \"ana\",\n"
              "    \"auth\": \"password\"\n"
              "  }\n"
              "]");
    // The page gets the same fields in the same order.
    EXPECT_EQ(
        server_to_json(with_key).dump(),
        R"({"id":"a1","name":"web","host":"web01","port":22,"user":"root","auth":"key","keyPath":"C:\\keys\\web01"})");
    Server jumped = with_key;
    jumped.jump_host = "b2";
    jumped.forwards = {{8080, "127.0.0.1", 80}};
    // `jumpHost` and `forwards` come after `keyPath` and are left out when unset, which keeps the
    // earlier output unchanged.
    EXPECT_EQ(
        server_to_json(jumped).dump(),
        R"({"id":"a1","name":"web","host":"web01","port":22,"user":"root","auth":"key","keyPath":"C:\\keys\\web01",)"
        R"("jumpHost":"b2","forwards":[{"localPort":8080,"host":"127.0.0.1","port":80}]})");
}

TEST(ServerRecord, ParsesAnyLayoutAndReadsBackWhatWasWritten) {
    Server with_key = web_server();
    with_key.key_path = "/home/ana/.ssh/id_ed25519";
    Server jumped = web_server();
    jumped.jump_host = "a1";
    jumped.forwards = {{1, "h", 2}, {3, "::1", 4}};
    const std::vector<Server> servers = {
        web_server(), with_key, jumped,
        Server{"c3", "ünicode", "::1", 0, "", AuthMethod::Agent, std::nullopt}};
    // Everything written must parse back to equal values, including empty texts, port 0 and
    // forwards.
    auto again = parse_servers(format_servers(servers));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, servers);

    // Keys may come in any order, unknown keys are ignored, and a null `keyPath` becomes
    // `nullopt`.
    auto compact = parse_servers(
        R"([{"online":false,"auth":"agent","user":"u","port":1,"host":"h","name":"n","id":"i","keyPath":null}])");
    ASSERT_TRUE(compact) << compact.error();
    EXPECT_EQ(*compact, (std::vector<Server>{{"i", "n", "h", 1, "u", AuthMethod::Agent, std::nullopt}}));

    auto empty_list = parse_servers(" \n[ ]\n");
    ASSERT_TRUE(empty_list);
    EXPECT_TRUE(empty_list->empty());
}

TEST(ServerRecord, UnreadableContentSaysWhy) {
    struct Case {
        std::string text;
        std::string expected;  // a prefix of the error
    };
    // Columns count from 1 and point one past the last character read: three spaces give column 4.
    // The invalid byte is the tenth character of its line. Record numbers count from 1.
    const std::vector<Case> cases = {
        {"", "parse error at line 1, column 1: "},
        {"   ", "parse error at line 1, column 4: "},
        {"[\n  {\"id\": \"a\",\n", "parse error at line 3, column 1: "},
        {"[{\"id\": \"\xff\"}]", "parse error at line 1, column 10: "},
        {"{}", "expected an array of servers, got object"},
        {"null", "expected an array of servers, got null"},
        {"[1]", "record 1: expected a server object"},
        {R"([{"id":"a","name":"n","host":"h","port":1,"user":"u","auth":"key"},{"id":"b"}])",
         "record 2: expected a server with the field `name`"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_servers(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().substr(0, c.expected.size()), c.expected) << parsed.error();
        // Messages must not leak the JSON library's exception names.
        EXPECT_EQ(parsed.error().find("json.exception"), std::string::npos) << parsed.error();
    }
}
