// The server catalogue through the command table, against the real keyring of the fixtures and
// a temporary configuration folder.
#include "support/fixture.h"

#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/task_pool.h"
#include "servers/catalogue.h"
#include "support/file_text.h"
#include "support/no_events.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

using namespace quillon;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quillon::testing::NoEvents;
using quillon::testing::read_file;
using quillon::testing::write_file;

// A backend with its own configuration folder, calling commands the way the bridge does.
class Catalogue : public ::testing::Test {
protected:
    // The suite calls this once, before any test makes a bus connection. The first connection the
    // process makes therefore goes to the fixture's keyring.
    static void SetUpTestSuite() {
        // The keyring of the fixtures: without it libsecret would look for the desktop's.
        (void)quillon::testing::fixture_value("DBUS_SESSION_BUS_ADDRESS");
    }

    // The configuration folder is not created, so each test starts with no servers.json.
    void SetUp() override {
        root_ = quillon::testing::fresh_test_folder("catalogue");
        paths_.config_dir = root_ / "config" / "com.ostrand.quillon";
        file_ = paths_.config_dir / "servers.json";
    }
    // The wait for the pool comes before the removal, so that no task still running writes into a
    // folder that is being deleted.
    void TearDown() override {
        EXPECT_TRUE(pool_.wait_for(30s)) << "a task outlived its test";
        fs::remove_all(root_);
    }

    // Starts a command on the task pool; the future holds its outcome.
    std::future<Result<Json>> start(const std::string& name, const Json& args) {
        // The promise is held in a shared_ptr because the callback is copied into the dispatch and
        // may outlive this frame. The callback sets the value once, with the command's outcome.
        auto done = std::make_shared<std::promise<Result<Json>>>();
        auto future = done->get_future();
        table_.dispatch(name, args, {}, context_, pool_,
                        [done](Result<Json> r) { done->set_value(std::move(r)); });
        return future;
    }

    // Runs a command to its end. A keyring call that hangs fails the test instead of the run.
    Result<Json> call(const std::string& name, const Json& args = Json::object()) {
        auto future = start(name, args);
        if (future.wait_for(30s) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not finish within 30 s";
            std::abort();
        }
        return future.get();
    }

    // The password key is added only when one is given, so saved(server) sends no password at all.
    // On failure the helper records it and returns a null Json, so the caller's checks go on.
    Json saved(const Json& server, const Json& password = nullptr) {
        Json args{{"server", server}};
        if (!password.is_null()) args["password"] = password;
        auto result = call("servers_save", args);
        EXPECT_TRUE(result) << result.error();
        return result ? *result : Json();
    }

    Json listed() {
        auto result = call("servers_list");
        EXPECT_TRUE(result) << result.error();
        return result ? *result : Json();
    }

    fs::path root_;
    fs::path file_;
    Paths paths_;
    AppState state_;
    NoEvents events_;
    TaskPool pool_;
    // Members are initialised in the order they are declared, so state_, events_, paths_ and pool_
    // must stay above context_, which refers to them.
    CommandContext context_{state_, events_, paths_, pool_};
    const CommandTable table_ = make_command_table();
};

// The host comes from the name: record("", "web") gives host "web.example" with port 22. An empty
// id asks the save to create one.
Json record(const std::string& id, const std::string& name, const std::string& auth = "password") {
    return Json{{"id", id},   {"name", name},  {"host", name + ".example"},
                {"port", 22}, {"user", "ana"}, {"auth", auth}};
}

// Ids unique to this run, so entries that earlier runs left in the keyring never interfere.
std::string unique_id(const std::string& what) { return what + "-" + new_id(); }

// This matches only the lowercase form of a version 4 UUID: the third group starts with 4, and the
// fourth starts with 8, 9, a or b.
bool is_v4_uuid(const std::string& id) {
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, pattern);
}

}  // namespace

// With no file, listing gives an empty array and creates nothing, not even the folder. Deleting
// writes the empty list compactly as "[]".
TEST_F(Catalogue, NoFileListsNothingAndDeleteCreatesAnEmptyOne) {
    EXPECT_EQ(listed(), Json::array());
    EXPECT_FALSE(fs::exists(paths_.config_dir)) << "listing writes nothing";

    auto deleted = call("servers_delete", Json{{"id", "anything"}});
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(*deleted, Json());
    EXPECT_EQ(read_file(file_), "[]");
    EXPECT_EQ(listed(), Json::array());
}

// The contents are empty text, truncated JSON, an object instead of an array, and a record missing
// its fields. Every command must fail with an error that starts with the file's path and a colon.
// Neither the content nor the modification time may change, so save and delete never overwrite a
// file they could not read.
TEST_F(Catalogue, UnreadableFileFailsEveryCommandAndIsNotRewritten) {
    fs::create_directories(paths_.config_dir);
    for (const std::string content : {"", "[{\"id\": ", "{\"id\": \"x\"}", "[{\"id\": \"x\"}]"}) {
        write_file(file_, content);
        const auto written_at = fs::last_write_time(file_);
        const std::vector<std::pair<std::string, Json>> calls = {
            {"servers_list", Json::object()},
            {"servers_save", Json{{"server", record("", "web")}}},
            {"servers_delete", Json{{"id", "x"}}},
        };
        for (const auto& [name, args] : calls) {
            auto result = call(name, args);
            ASSERT_FALSE(result) << name << " on " << content;
            EXPECT_EQ(result.error().rfind(file_.string() + ": ", 0), 0u) << result.error();
            EXPECT_EQ(read_file(file_), content) << name;
            EXPECT_EQ(fs::last_write_time(file_), written_at) << name;
        }
        auto found = find_server(paths_, "x");
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().rfind(file_.string() + ": ", 0), 0u) << found.error();
    }
}

// An empty id gets a fresh v4 UUID. A null keyPath is left out of the stored record. The new
// record goes after the one saved first.
TEST_F(Catalogue, NewServerGetsAFreshIdItsPasswordAndTheLastPlace) {
    saved(record(unique_id("first"), "first", "agent"));
    const std::string password = "s3cret pass " + new_id();
    Json server = record("", "web");
    server["keyPath"] = nullptr;

    Json stored = saved(server, password);
    const std::string id = stored["id"].get<std::string>();
    EXPECT_TRUE(is_v4_uuid(id)) << id;
    Json expected = record(id, "web");
    EXPECT_EQ(stored, expected) << "keyPath null is absent";

    // The password is read back from the keyring, and the final check shows it never appears in
    // the file.
    EXPECT_EQ(read_password(id), password);
    Json list = listed();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.back(), expected);
    EXPECT_EQ(find_server(paths_, id)->name, "web");

    // A second server saved without an id gets another one.
    Json other = saved(record("", "web"));
    EXPECT_NE(other["id"], stored["id"]);
    EXPECT_EQ(read_file(file_).find(password), std::string::npos);
}

// The edited record sits between two others, so list[1] shows that an edit keeps its place instead
// of moving the record to the end.
TEST_F(Catalogue, EditingKeepsThePasswordAndThePositionUnlessANewOneIsGiven) {
    const std::string id = unique_id("edit");
    saved(record(unique_id("before"), "before"));
    saved(record(id, "middle"), "first password");
    saved(record(unique_id("after"), "after"));

    // Absent, null and empty passwords all leave the saved one alone, also when the way of
    // signing in changes to one that needs no password.
    struct Case {
        const char* what;
        // A discarded Json marks "leave the key out", because null is itself one of the cases
        // being tried.
        Json args_password;  // a discarded value leaves the key out
        std::string auth;
    };
    const std::vector<Case> cases = {
        {"absent", Json(Json::value_t::discarded), "password"},
        {"null", nullptr, "key"},
        {"empty", "", "agent"},
    };
    // Each round renames the record and changes its auth. The record stays at index 1 and the
    // keyring still holds the first password.
    for (const Case& c : cases) {
        Json server = record(id, std::string("renamed ") + c.what, c.auth);
        Json args{{"server", server}};
        if (!c.args_password.is_discarded()) args["password"] = c.args_password;
        auto result = call("servers_save", args);
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        Json list = listed();
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1], server) << c.what;
        EXPECT_EQ(read_password(id), "first password") << c.what;
    }

    // A new password replaces the old one.
    saved(record(id, "middle"), "second password");
    EXPECT_EQ(read_password(id), "second password");
    EXPECT_EQ(listed()[1]["name"], "middle");
}

// The file is an array indented by two spaces, with keys in record order rather than sorted and no
// trailing newline. Backslashes in keyPath are escaped, and a null keyPath is left out. The
// temporary "servers.json.tmp" must be gone once the save returns.
TEST_F(Catalogue, WrittenFileIsExact) {
    Json with_key = record("k1", "web", "key");
    with_key["keyPath"] = "C:\\keys\\web01";
    saved(with_key);
    Json null_key = record("a1", "db", "agent");
    null_key["keyPath"] = nullptr;
    saved(null_key);
    EXPECT_EQ(read_file(file_),
              "[\n"
              "  {\n"
              "    \"id\": \"k1\",\n"
              "    \"name\": \"web\",\n"
              "    \"host\": \"web.example\",\n"
              "    \"port\": 22,\n"
              "    \"user\": \"ana\",\n"
              "    \"auth\": \"key\",\n"
              "    \"keyPath\": \"C:\\\\keys\\\\web01\"\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"a1\",\n"
              "    \"name\": \"db\",\n"
              "    \"host\": \"db.example\",\n"
              "    \"port\": 22,\n"
              "    \"user\": \"ana\",\n"
              "    \"auth\": \"agent\"\n"
              "  }\n"
              "]");
    EXPECT_FALSE(listed()[1].contains("keyPath"));
    EXPECT_FALSE(fs::exists(paths_.config_dir / "servers.json.tmp"));
}

// Reading drops keys that are not record fields, and drops a null keyPath. Saving drops unknown
// keys too, so the file afterwards holds only record fields.
TEST_F(Catalogue, KeysThatAreNotRecordFieldsAreDropped) {
    fs::create_directories(paths_.config_dir);
    write_file(file_, R"([{"online": true, "id": "s1", "name": "web", "host": "h", "port": 2222,
                         "user": "u", "auth": "agent", "oomCount": 3, "keyPath": null}])");
    const Json expected = {{"id", "s1"},   {"name", "web"}, {"host", "h"},
                           {"port", 2222}, {"user", "u"},   {"auth", "agent"}};
    EXPECT_EQ(listed(), Json::array({expected}));
    Json server = record("s2", "other");
    server["online"] = false;  // the page's status fields are not stored either
    EXPECT_EQ(saved(server), record("s2", "other"));
    // The file is parsed before comparing, so only its content is checked and not its layout.
    EXPECT_EQ(Json::parse(read_file(file_)), Json::array({expected, record("s2", "other")}));
}

// The file is written directly with two records under one id. saved then stores a password for
// each of the two ids kept in the keyring.
TEST_F(Catalogue, DeleteRemovesEveryMatchAndItsPassword) {
    const std::string id = unique_id("gone");
    const std::string keep = unique_id("keep");
    fs::create_directories(paths_.config_dir);
    // Two records under one id can only come from an edited file; both go.
    write_file(file_,
               servers_to_json({*server_from_json(record("a", "a")), *server_from_json(record(id, "x")),
                                *server_from_json(record(keep, "b")), *server_from_json(record(id, "y"))})
                   .dump());
    saved(record(keep, "b"), "kept password");
    saved(record(id, "x"), "doomed password");

    ASSERT_TRUE(call("servers_delete", Json{{"id", id}}));
    // Both records under the deleted id are gone, the others keep their order, and only the
    // deleted id's password is removed.
    EXPECT_EQ(listed(), Json::array({record("a", "a"), record(keep, "b")}));
    EXPECT_EQ(read_password(id), std::nullopt);
    EXPECT_EQ(read_password(keep), "kept password");

    // An id that matches nothing rewrites the same list and ignores the missing credential.
    const std::string before = read_file(file_);
    auto again = call("servers_delete", Json{{"id", id}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_file(file_), before);
}

// Ids match byte for byte, so case and a trailing space both matter. Any unknown id, the empty one
// included, gets "unknown server " followed by the id.
TEST_F(Catalogue, FindServerMatchesTheExactId) {
    saved(record("Web-1", "web"));
    saved(record("web-1 ", "other"));
    auto found = find_server(paths_, "Web-1");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->name, "web");
    for (const std::string unknown : {"web-1", "Web-1 ", "", "nope"}) {
        auto missing = find_server(paths_, unknown);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "unknown server " + unknown);
    }
    // An id with nothing in the keyring reads back as no password, not as an error.
    EXPECT_EQ(read_password("no-such-" + new_id()), std::nullopt);
}

// Each failure names the argument and the command, then what was expected. "got object" gives the
// type of the whole server argument rather than of the bad field.
TEST_F(Catalogue, BadArgumentsAreRejectedBeforeAnythingIsStored) {
    const std::string password = "never-stored-" + new_id();
    struct Case {
        const char* key;
        // Because null means "leave the key out", the keyPath case uses an array to give a value
        // of the wrong type.
        Json value;  // null: the key is left out
        std::string why;
    };
    const std::string prefix = "invalid args `server` for command `servers_save`: expected a server ";
    const std::vector<Case> cases = {
        {"port", 70000, "whose `port` is an integer from 0 to 65535, got object"},
        {"port", -22, "whose `port` is an integer from 0 to 65535, got object"},
        {"auth", "kerberos", "whose `auth` is \"password\", \"key\" or \"agent\", got object"},
        {"host", nullptr, "with the field `host`, got object"},
        {"id", nullptr, "with the field `id`, got object"},
        {"keyPath", Json::array(), "whose `keyPath` is a string or null, got object"},
    };
    // All cases share one id and carry a password. The check at the end, that the id has no
    // password, shows that no rejected save stored anything in the keyring.
    const std::string id = unique_id("bad");
    for (const Case& c : cases) {
        Json server = record(id, "web");
        if (c.value.is_null()) {
            server.erase(c.key);
        } else {
            server[c.key] = c.value;
        }
        auto result = call("servers_save", Json{{"server", server}, {"password", password}});
        ASSERT_FALSE(result) << c.key;
        EXPECT_EQ(result.error(), prefix + c.why);
    }
    auto bad_password = call("servers_save", Json{{"server", record(id, "web")}, {"password", 1234}});
    ASSERT_FALSE(bad_password);
    EXPECT_EQ(bad_password.error(),
              "invalid args `password` for command `servers_save`: expected a string, got number");
    auto no_server = call("servers_save", Json{{"password", password}});
    ASSERT_FALSE(no_server);
    EXPECT_EQ(no_server.error(), "invalid args `server` for command `servers_save`: missing required key");
    // A numeric id for delete is refused, but its message is not pinned.
    auto bad_id = call("servers_delete", Json{{"id", 5}});
    EXPECT_FALSE(bad_id);

    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(read_password(id), std::nullopt);
}

// Each password must come back byte for byte. The cases are text outside ASCII, an embedded NUL
// kept by giving the string's length of 8, spaces at both ends, 4099 characters, and quote and
// backslash characters. Each is saved as a new server and never appears in the file.
TEST_F(Catalogue, PasswordsComeBackExactly) {
    const std::vector<std::string> passwords = {
        "ünïcödé şifre ğ",
        std::string("with\0nul", 8),
        " spaces at both ends ",
        std::string(4096, 'x') + "end",
        "quote\" back\\slash ' $HOME",
    };
    for (const std::string& password : passwords) {
        Json stored = saved(record("", "web"), password);
        // The size is printed instead of the password, since a password with a NUL or 4099
        // characters would make a poor failure message.
        EXPECT_EQ(read_password(stored["id"].get<std::string>()), password) << password.size();
        EXPECT_EQ(read_file(file_).find(password), std::string::npos);
    }
}

// Every save of many at once lands, each with its password, while readers keep reading the file
// without the lock and never see half of it.
TEST_F(Catalogue, ConcurrentSavesAreNeverLostNorSeenHalfWritten) {
    constexpr int writers = 50;
    // The seed record makes the file exist, so a failed load in a reader can only mean a missing
    // or half-written file, not one that was never written.
    saved(record(unique_id("seed"), "seed"));  // the file exists before the readers start

    std::atomic<bool> writing = true;
    std::atomic<int> reads = 0;
    // Each reader keeps loading the file until the writers are done or it finds a problem, and
    // returns the first problem it sees. A failed load means it saw a partial or missing file. A
    // list shorter than the last one means one save overwrote another.
    auto reader = [&] {
        std::string problem;
        std::size_t last = 0;
        while (writing && problem.empty()) {
            auto servers = load_servers(file_);
            if (!servers) {
                problem = servers.error();
            } else if (servers->size() < last) {
                problem =
                    "the list shrank from " + std::to_string(last) + " to " + std::to_string(servers->size());
            } else {
                last = servers->size();
            }
            ++reads;
        }
        return problem;
    };
    auto reader_a = std::async(std::launch::async, reader);
    auto reader_b = std::async(std::launch::async, reader);
    // Stops the readers however this test ends; a failed assertion must not leave them running.
    struct StopReaders {
        std::atomic<bool>& writing;
        ~StopReaders() { writing = false; }
    } stop_readers{writing};

    // Half of them store a password first; the other half go straight for the file, where they
    // meet each other in the load-modify-write.
    auto password_of = [](int i) { return i % 2 ? std::string() : "password " + std::to_string(i); };
    std::vector<std::future<Result<Json>>> saves;
    for (int i = 0; i < writers; ++i) {
        saves.push_back(start("servers_save", Json{{"server", record("", "server " + std::to_string(i))},
                                                   {"password", password_of(i)}}));
    }
    std::map<std::string, std::string> id_by_name;
    // The ids are kept by name, because each save makes its own id and the results are checked
    // after all saves are done.
    for (auto& save : saves) {
        ASSERT_EQ(save.wait_for(60s), std::future_status::ready) << "a save on a task thread hung";
        auto result = save.get();
        ASSERT_TRUE(result) << result.error();
        id_by_name[(*result)["name"].get<std::string>()] = (*result)["id"].get<std::string>();
    }
    // The readers are stopped only once every save has returned. reads above zero shows that they
    // ran at the same time as the saves.
    writing = false;
    EXPECT_EQ(reader_a.get(), "");
    EXPECT_EQ(reader_b.get(), "");
    EXPECT_GT(reads, 0);

    Json list = listed();
    // writers + 1 counts the seed, so every one of the 50 saves must have landed in the file.
    ASSERT_EQ(list.size(), writers + 1u);
    ASSERT_EQ(id_by_name.size(), static_cast<std::size_t>(writers));
    for (int i = 0; i < writers; ++i) {
        const std::string name = "server " + std::to_string(i);
        const std::string& id = id_by_name[name];
        EXPECT_EQ(find_server(paths_, id)->name, name);
        // value_or("") lets an odd-numbered server with no password match its empty expected text.
        EXPECT_EQ(read_password(id).value_or(""), password_of(i)) << name;
    }
}

// With no keyring on the session bus there is no other place for a password: the save fails
// and the file stays as it was. Runs in a fresh process, since a process keeps its first bus.
TEST_F(Catalogue, SavingAPasswordWithoutAKeyringFailsAndWritesNothing) {
    // The threadsafe style runs the death test in a freshly started copy of the test program, so
    // the child has no bus connection yet and the setenv inside run affects only the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string password = "unsaved-" + new_id();
    auto run = [&] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root_ / "no-bus").string()).c_str(), 1);
        std::string problems;
        // A save without a password must work before the failing one, so the file exists and has
        // content to compare against.
        if (!call("servers_save", Json{{"server", record("kept", "kept")}}))
            problems += "plain save failed; ";
        const std::string before = read_file(file_);

        auto result = call("servers_save", Json{{"server", record("", "web")}, {"password", password}});
        if (result) problems += "the save succeeded; ";
        const std::string error = result ? "" : result.error();
        // The error text must not repeat the password.
        if (error.find(password) != std::string::npos) problems += "the error shows the password; ";
        if (read_file(file_) != before) problems += "the file changed; ";
        if (fs::exists(paths_.config_dir / "servers.json.tmp")) problems += "a temporary file was left; ";
        // Without a password the keyring is not needed.
        if (!call("servers_save", Json{{"server", record("agent", "agent", "agent")}})) {
            problems += "a save without a password failed; ";
        }
        // With no keyring, "kept" must read back as no password.
        if (read_password("kept")) problems += "a password was read; ";
        std::cerr << "error: " << error << "\n" << problems << std::endl;
        fs::remove_all(root_);  // this process ends here, without the fixture's tear-down
        // std::_Exit skips destructors and atexit handlers, so the child's exit code carries only
        // whether problems stayed empty.
        std::_Exit(problems.empty() ? 0 : 1);
    };
    // The pattern requires an error starting with "keychain: " and some text, followed by an empty
    // problems line.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "error: keychain: [^\n]+\n\n");
}
