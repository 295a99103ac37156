// fs_open, fs_edit and the edit watcher against the fixture's servers, with a desktop made up
// by this test: its own XDG data and config folders whose `.desktop` entries record the files
// they are asked to open, and a stand-in file manager on the fixture's session bus.
#include <gio/gio.h>

#include "files/open_edit.h"
#include "files/shell_quote.h"
#include "files/transfer.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

using namespace quillon;
using namespace quillon::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The desktop every test of this program sees. GIO reads the XDG folders once per process, so
// they are set before any test runs.
class TestDesktop : public ::testing::Environment {
public:
    static inline fs::path root;

    static fs::path log(const std::string& kind) { return root / "logs" / (kind + ".log"); }
    // The lines a recording application has written so far.
    static std::vector<std::string> lines(const std::string& kind) {
        std::vector<std::string> out;
        std::istringstream in(read_file(log(kind)));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    void SetUp() override {
        // The folder name carries the process id, so two test programs running at once each get
        // their own desktop. remove_all first clears anything an earlier process with the same id
        // left behind.
        root = fs::temp_directory_path() / ("ql-desktop-" + std::to_string(::getpid()));
        fs::remove_all(root);
        const fs::path recorder = root / "record";
        // The recorder script takes its log file as the first argument and appends each remaining
        // argument as one line. Every `.desktop` entry runs it with its own log, so each log lists
        // exactly the paths that application was handed.
        write_file(
            recorder,
            "#!/bin/sh\nlog=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n");
        // owner_all gives the owner read, write and execute, which is what the launcher needs to
        // run the script directly.
        fs::permissions(recorder, fs::perms::owner_all);
        fs::create_directories(root / "logs");
        // Each application is the default for one MIME type. "files" handles folders, so a file
        // that is shown rather than opened ends up in the files log as its folder's path.
        const std::vector<std::pair<std::string, std::string>> apps = {
            {"viewer", "image/png"}, {"editor", "text/plain"}, {"files", "inode/directory"}};
        std::string defaults = "[Default Applications]\n";
        for (const auto& [kind, type] : apps) {
            // `%f` is the Desktop Entry field code for a single local file path. For "editor" the
            // line reads `Exec=<root>/record <root>/logs/editor.log %f`, so the launched recorder
            // appends the opened path to editor.log.
            write_file(root / "data" / "applications" / ("quillon-test-" + kind + ".desktop"),
                       "[Desktop Entry]\nType=Application\nName=" + kind + "\nExec=" + recorder.string() +
                           " " + log(kind).string() + " %f\nMimeType=" + type + ";\n");
            // mimeapps.list names these entries as the defaults, so GIO's default choice for each
            // type lands on a recorder.
            defaults += type + "=quillon-test-" + kind + ".desktop\n";
        }
        write_file(root / "config" / "mimeapps.list", defaults);
        // The system's MIME database, but none of the system's applications.
        fs::create_directories(root / "sys");
        // Linking only the mime folder into XDG_DATA_DIRS gives GIO the real type database, for
        // guessing types from names and content. No system `.desktop` entries are reachable, so
        // only the three recorders can be launched.
        fs::create_directory_symlink("/usr/share/mime", root / "sys" / "mime");
        // An empty system config folder means no system-wide mimeapps.list can override the
        // defaults written above.
        fs::create_directories(root / "etc");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
    }
    // Runs once, after every test of the program has finished, and removes the logs with
    // everything else.
    void TearDown() override { fs::remove_all(root); }
};

// Registering at namespace scope runs before main, so gtest calls SetUp before the first test.
// gtest takes ownership of the pointer.
[[maybe_unused]] ::testing::Environment* const desktop = ::testing::AddGlobalTestEnvironment(new TestDesktop);

// Polls `done` every 20 ms and gives false only once the deadline has passed with `done` still
// false. With the default 10 s that is roughly 500 checks.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Matches whole lines only, so a path that is merely a prefix of a logged path does not count.
bool has_line(const std::string& kind, const std::string& line) {
    const auto all = TestDesktop::lines(kind);
    return std::find(all.begin(), all.end(), line) != all.end();
}

// A file manager on the session bus that records the items it is asked to show.
class FakeFileManager {
public:
    // Blocks until the worker thread has tried to register the object and own the name, so owned()
    // is settled once construction ends. `ready` is a local captured by reference; it outlives
    // set_value because get() waits for it.
    FakeFileManager() {
        // A context of its own keeps the bus callbacks on the worker thread, apart from whatever
        // contexts the code under test uses.
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        thread_ = std::thread([this, &ready] { run(ready); });
        owned_ = ready.get_future().get();
    }
    // The quit has to run on the loop's own context, so it is scheduled there. join() then waits
    // for run() to release the name and unregister the object before the loop and context are
    // unreferenced.
    ~FakeFileManager() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool owned() const { return owned_; }
    // Returns a copy taken under the lock, because on_call appends from the worker thread.
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // Introspection data for the single method ShowItems(as, s). Only what is declared here gets
    // dispatched to on_call.
    static constexpr const char* interface_xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";

    // "(as&s)" yields a newly allocated iterator, which must be freed, and borrows the second
    // string. In the loop, "&s" borrows each URI, and push_back copies it into shown_. Every call
    // gets an empty reply, whatever its method, so callers are never left waiting.
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeFileManager*>(self);
        if (std::string(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const char* uri = nullptr;
            std::lock_guard lock(manager->mutex_);
            while (g_variant_iter_next(uris, "&s", &uri)) manager->shown_.push_back(uri);
            g_variant_iter_free(uris);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void run(std::promise<bool>& ready) {
        // Making context_ the thread default means the object registered below dispatches its
        // calls on this thread's loop.
        g_main_context_push_thread_default(context_);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(
            bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this, nullptr, nullptr);
        // Flag 4 asks not to be queued. A reply of 1 means this connection became the primary
        // owner; any other answer, or no reply at all, leaves owned() false.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        // The result is published before the loop starts. Calls that arrive in between wait on
        // context_ and are dispatched once the loop runs.
        ready.set_value(object != 0 && answer == 1);
        g_main_loop_run(loop_);
        // Reached after the destructor's quit. Releasing the name lets a later FakeFileManager in
        // the same process own it again; the reply's content is not checked.
        GVariant* released = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", "org.freedesktop.FileManager1"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (released) g_variant_unref(released);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(node);
        g_object_unref(bus);
        g_main_context_pop_thread_default(context_);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    bool owned_ = false;
    // Guards shown_ only; the other members are touched by the constructor, run() and the
    // destructor in a fixed order.
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

// Events as the windows would get them, with the time each arrived.
class RecordedEvents : public EventSink {
public:
    // `at` is stamped when the event is emitted, so a test can measure the time from a save to its
    // upload report.
    struct Event {
        std::string name;
        Json payload;
        Clock::time_point at;
    };
    // Every event is appended in arrival order under the lock, so the vector's order is the order
    // the sink saw them.
    void emit_all(const std::string& event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload, Clock::now()});
    }
    // The window id is dropped, and the "to-one-window:" prefix keeps such events apart from
    // broadcasts by name alone.
    void emit_to(const std::string&, const std::string& event, const Json& payload) override {
        emit_all("to-one-window:" + event, payload);
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count() { return events().size(); }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// A session on one of the fixture's servers and a folder of remote files in the test user's
// home, which is on this machine.
class OpenEditTest : public SshTest, public ::testing::WithParamInterface<Mode> {
protected:
    // work_ is unique per process and per test, e.g. `<home>/oe-1234-0`, then `-1` for the next.
    // This keeps both parameter runs and repeated runs from sharing files.
    void SetUp() override {
        SshTest::SetUp();
        static std::atomic<int> counter{0};
        work_ = fixture().home + "/oe-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fs::create_directories(work_);
        // Sftp mode connects to sftp_port; every other mode connects to shell_port.
        const auto port = GetParam() == Mode::Sftp ? fixture().sftp_port : fixture().shell_port;
        auto id = connect(add_server(AuthMethod::Password, {}, fixture().password, port));
        ASSERT_TRUE(id) << id.error();
        session_ = id->get<std::string>();
    }
    // Disconnecting each session this test opened must stop every watcher. The count is polled for
    // up to 5 s rather than checked once.
    void TearDown() override {
        (void)call("ssh_disconnect", Json{{"sessionId", session_}});
        if (!writer_.empty()) (void)call("ssh_disconnect", Json{{"sessionId", writer_}});
        EXPECT_TRUE(eventually([] { return running_edit_watchers() == 0; }, 5s))
            << "a watcher outlived its session";
        fs::remove_all(work_);
        SshTest::TearDown();
    }

    // A remote file owned by the test user, so the server may write it.
    std::string remote_file(const std::string& name, const std::string& content, ::mode_t mode = 0644) {
        // The server's home is on this machine, so the file is written locally. It is then given
        // the requested mode and handed, together with its folder, to the test user the server
        // logs in as.
        const std::string path = work_ + "/" + name;
        write_file(path, content);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        const passwd* user = ::getpwnam(fixture().user.c_str());
        EXPECT_TRUE(user);
        if (user) {
            EXPECT_EQ(::chown(work_.c_str(), user->pw_uid, user->pw_gid), 0);
            EXPECT_EQ(::chown(path.c_str(), user->pw_uid, user->pw_gid), 0);
        }
        return path;
    }

    // Dispatches through table_ with edit_context_, so events reach recorder_. It blocks on the
    // promise until the completion callback delivers the result; the local promise lives until
    // get() returns.
    Result<Json> edit_call(const std::string& name, const Json& args) {
        std::promise<Result<Json>> done;
        table_.dispatch(name, args, {}, edit_context_, pool_,
                        [&](Result<Json> r) { done.set_value(std::move(r)); });
        return done.get_future().get();
    }
    Result<Json> open(const std::string& remote) {
        return edit_call("fs_open", Json{{"sessionId", session_}, {"remote", remote}});
    }
    Result<Json> edit(const std::string& remote) {
        return edit_call("fs_edit", Json{{"sessionId", session_}, {"remote", remote}});
    }

    Result<Json> resolve(const std::string& edit_id, const std::string& choice) {
        return edit_call("fs_edit_resolve",
                         Json{{"sessionId", session_}, {"editId", edit_id}, {"choice", choice}});
    }

    // Another writer changes a file on the server: a command of a session of its own.
    void second_writer(const std::string& remote, const std::string& content) {
        // One extra shell session is opened on first use and reused for every later write in the
        // same test. TearDown disconnects it.
        if (writer_.empty()) {
            auto id = connect(add_server(AuthMethod::Password, {}, fixture().password, fixture().shell_port));
            ASSERT_TRUE(id) << id.error();
            writer_ = id->get<std::string>();
        }
        // `printf %s` writes the content with nothing added, so the file ends up holding exactly
        // `content`. `>` truncates and rewrites the existing file.
        auto written = call("ssh_exec",
                            Json{{"sessionId", writer_},
                                 {"cmd", "printf %s " + shell_quote(content) + " > " + shell_quote(remote)}});
        ASSERT_TRUE(written) << written.error();
    }

    // Waits for the `n`th event and gives it.
    RecordedEvents::Event nth_event(std::size_t n) {
        // `n` counts from 1. On a timeout this returns a default Event with an empty name, so the
        // caller's checks fail instead of indexing past the end.
        EXPECT_TRUE(eventually([&] { return recorder_.count() >= n; }, 5s)) << "event " << n << " never came";
        const auto events = recorder_.events();
        return events.size() >= n ? events[n - 1] : RecordedEvents::Event{};
    }

    // The private folder's folder of opened copies of this test's session.
    fs::path open_folder() const { return paths_.temp / session_; }

    std::string work_;
    std::string session_;
    std::string writer_;  // the second writer's session, once there is one
    RecordedEvents recorder_;
    // Built from the fixture's state, paths and pool plus this test's recorder. recorder_ is
    // declared earlier, so it is constructed first.
    CommandContext edit_context_{state_, recorder_, paths_, pool_};
};

TEST_P(OpenEditTest, OpeningTheSameFileTwiceReusesTheSessionsCopy) {
    // A file like /etc/hosts, whose mode some systems give execute bits.
    const std::string hosts = remote_file("hosts", "127.0.0.1 localhost\n");
    const fs::path expected = open_folder() / "hosts";
    for (int i = 0; i < 2; ++i) {
        auto result = open(hosts);
        ASSERT_TRUE(result) << result.error();
        // The name matches no association, so the result comes from the content.
        EXPECT_EQ(*result, "text") << "no association for the name, and it looks like text";
        EXPECT_EQ(read_file(expected), read_file(hosts));
    }
    // One editor launch per open, both with the same copy path.
    ASSERT_TRUE(eventually([&] {
        const auto lines = TestDesktop::lines("editor");
        return std::count(lines.begin(), lines.end(), expected.string()) == 2;
    })) << "the text editor got the copy's path twice";
    // The second open rewrote the same copy instead of adding another beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(open_folder()), fs::directory_iterator()), 1);
}

TEST_P(OpenEditTest, OpenResultFollowsAssociationThenContent) {
    struct Case {
        const char* name;
        std::string content;
        const char* result;
        const char* recorder;  // which application got the copy (the folder for "explorer")
        ::mode_t mode = 0644;  // of the server's file
    };
    // The first five cases differ only by name or content. The last five can run, by name (`.sh`,
    // `.desktop`) or by mode: 0755 and 0750 have owner execute, and 0641 has others' execute. All
    // five go to "explorer", even picture2.png with the same bytes as picture.png.
    const std::vector<Case> cases = {
        {"picture.png", "\x89PNG\r\n\x1a\n" + std::string(16, '\0'), "app", "viewer"},
        {"notes", "plain text, no known name\n", "text", "editor"},
        {"cut.qqq", std::string(8191, 'x') + "\xc3\xa7", "text", "editor"},
        {"zero.qqq", std::string("text\0more", 9), "explorer", "files"},
        {"latin1.qqq", "caf\xe9\n", "explorer", "files"},
        // What opening could run is shown, never opened: by its name, or by the server's
        // execute bits, whatever its content and associations.
        {"run.sh", "#!/bin/sh\necho hi\n", "explorer", "files"},
        {"launcher.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", "explorer", "files"},
        {"tool", "#!/bin/sh\necho plain text\n", "explorer", "files", 0755},
        {"shared.txt", "text marked executable for others\n", "explorer", "files", 0641},
        {"picture2.png", "\x89PNG\r\n\x1a\n" + std::string(16, '\0'), "explorer", "files", 0750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = open(remote_file(c.name, c.content, c.mode));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.result);
        const fs::path copy = open_folder() / c.name;
        EXPECT_EQ(read_file(copy), c.content);
        // For the folder application, the logged path is the open folder itself rather than the
        // copy.
        const std::string expected =
            std::string(c.recorder) == "files" ? open_folder().string() : copy.string();
        EXPECT_TRUE(eventually([&] { return has_line(c.recorder, expected); }))
            << c.recorder << " got " << expected;
    }
}

TEST_P(OpenEditTest, ABinaryFileIsShownSelectedByTheFileManagerWhenOneIsOnTheBus) {
    FakeFileManager manager;
    ASSERT_TRUE(manager.owned()) << "could not own org.freedesktop.FileManager1 on the session bus";
    // Taken before the open, so folder launches logged by earlier tests are not counted.
    const auto folder_opens = TestDesktop::lines("files").size();
    auto result = open(remote_file("blob.qqq", std::string("\0\1\2", 3)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "explorer");
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file://" + (open_folder() / "blob.qqq").string()});
    EXPECT_EQ(TestDesktop::lines("files").size(), folder_opens) << "the folder is not opened as well";
}

TEST_P(OpenEditTest, FailuresAreTextsAndStartNoWatcher) {
    const std::string readable = remote_file("ok.txt", "x");
    struct Case {
        const char* what;
        std::string session, remote;
        std::function<std::string(const std::string&)> expected;  // from the actual error
    };
    // A well-formed session id that no connect produced.
    const std::vector<Case> cases = {
        {"unknown session", "00000000-0000-4000-8000-000000000000", readable,
         [](const std::string&) { return session_not_found; }},
        {"no last component", session_, "/tmp/", [](const std::string&) { return "bad path /tmp/"; }},
        {"only slashes", session_, "///", [](const std::string&) { return "bad path ///"; }},
        {"parent folder as the name", session_, work_ + "/..",
         [&](const std::string&) { return "bad path " + work_ + "/.."; }},
        {"missing remote file", session_, work_ + "/missing",
         [&](const std::string&) {
             // Runs the same download directly into a scratch path and takes its error text. If it
             // somehow succeeds, the placeholder text cannot match the command's error.
             auto session = state_.lookup_session(session_);
             auto direct = download_file(**session, work_ + "/missing", root_ / "scratch");
             return direct ? std::string("a download error") : direct.error();
         }},
    };
    for (const Case& c : cases) {
        for (const char* command : {"fs_open", "fs_edit"}) {
            SCOPED_TRACE(std::string(c.what) + " / " + command);
            auto result = edit_call(command, Json{{"sessionId", c.session}, {"remote", c.remote}});
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected(result.error()));
        }
    }
    EXPECT_EQ(running_edit_watchers(), 0u);

    // A private folder that cannot be made: the system's text alone.
    paths_.temp = root_ / "missing" / "private";
    for (const char* command : {"fs_open", "fs_edit"}) {
        auto result = edit_call(command, Json{{"sessionId", session_}, {"remote", readable}});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::make_error_code(std::errc::no_such_file_or_directory).message())
            << command;
    }
    EXPECT_EQ(running_edit_watchers(), 0u);
}

TEST_P(OpenEditTest, CopiesGoOnlyIntoAFolderOfThisUserAloneUnderSafeNames) {
    // Made for this user alone, and the name a server gives made one plain name.
    const std::string odd = remote_file("odd\\name?.txt", "odd\n");
    auto opened = open(odd);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(read_file(open_folder() / "odd_name_.txt"), "odd\n");
    // lstat, so a link put in place of the folder would be seen as a link rather than as its
    // target.
    struct stat status {};
    ASSERT_EQ(::lstat(paths_.temp.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(status.st_uid, ::geteuid());

    // Where another user got first: a link to a folder of theirs, or a folder all may write.
    // Nothing is written there, and nothing watched.
    const std::string readable = remote_file("ok.txt", "x");
    const fs::path theirs = root_ / "theirs";
    fs::create_directories(theirs);
    // Every permission plus the sticky bit makes a world-writable folder, like /tmp.
    fs::permissions(theirs, fs::perms::all | fs::perms::sticky_bit);
    const fs::path link = root_ / "linked";
    fs::create_directory_symlink(theirs, link);
    // Each setup must be refused with its own wording: " is a link" for the link and " may be
    // entered" for the open folder. drag_out_folder must be refused too.
    for (const fs::path& prepared : {link, theirs}) {
        paths_.temp = prepared;
        for (const char* command : {"fs_open", "fs_edit"}) {
            SCOPED_TRACE(prepared.string() + " / " + command);
            auto result = edit_call(command, Json{{"sessionId", session_}, {"remote", readable}});
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find(prepared.string() +
                                          (prepared == link ? " is a link" : " may be entered")),
                      std::string::npos)
                << result.error();
        }
        auto drag = call("drag_out_folder", Json::object());
        ASSERT_FALSE(drag);
    }
    // Neither command, nor the drag, wrote anything through either route.
    EXPECT_TRUE(fs::is_empty(theirs)) << "a copy went into another user's folder";
    EXPECT_EQ(running_edit_watchers(), 0u);
}

TEST_P(OpenEditTest, EachDragOutGetsAFreshFolderOfItsOwn) {
    auto first = call("drag_out_folder", Json::object());
    auto second = call("drag_out_folder", Json::object());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // Two calls give two different folders, both new, empty and directly under `<temp>/drag`.
    EXPECT_NE(*first, *second);
    for (const Json& folder : {*first, *second}) {
        const fs::path path = folder.get<std::string>();
        EXPECT_EQ(path.parent_path(), paths_.temp / "drag");
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_TRUE(fs::is_empty(path));
    }
}

TEST_P(OpenEditTest, EachEditGetsAFreshFolderAndItsOwnWatcher) {
    const std::string remote = remote_file("conf.txt", "a=1\n");
    auto first = edit(remote);
    auto second = edit(remote);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // Each result is `<temp>/edit/<id>/conf.txt`, where `<id>` is hex in the 8-4-4-4-12 form with
    // fixed '4' and 8/9/a/b positions. Two edits of one file give two folders, two editor launches
    // and two watchers.
    for (const auto& local : {fs::path(first->get<std::string>()), fs::path(second->get<std::string>())}) {
        EXPECT_EQ(local.filename(), "conf.txt");
        EXPECT_EQ(local.parent_path().parent_path(), paths_.temp / "edit");
        EXPECT_TRUE(std::regex_match(
            local.parent_path().filename().string(),
            std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        EXPECT_EQ(read_file(local), "a=1\n");
        EXPECT_TRUE(eventually([&] { return has_line("editor", local.string()); }));
    }
    EXPECT_NE(*first, *second);
    EXPECT_EQ(running_edit_watchers(), 2u);
}

TEST_P(OpenEditTest, SavesAreUploadedOnceTheyHoldStillForATick) {
    const std::string remote = remote_file("app.conf.txt", "v=0\n");
    auto edited = edit(remote);
    ASSERT_TRUE(edited) << edited.error();
    const fs::path local = edited->get<std::string>();

    // Two saves 300 ms apart must give a single upload, so the watcher waits until the copy stops
    // changing.
    write_file(local, "v=1\n");
    std::this_thread::sleep_for(300ms);
    write_file(local, "v=22\n");
    // The delay below is measured from this second save.
    const auto last_save = Clock::now();
    ASSERT_TRUE(eventually([&] { return recorder_.count() >= 1; }, 5s));
    // Waits long enough for a second, unwanted upload to show up.
    std::this_thread::sleep_for(2500ms);
    auto events = recorder_.events();
    ASSERT_EQ(events.size(), 1u) << "two quick saves give one upload";
    EXPECT_EQ(events[0].name, "edit-synced");
    EXPECT_EQ(events[0].payload, (Json{{"remote", remote}, {"error", nullptr}}));
    // The dump also checks the key order: "remote" before "error".
    EXPECT_EQ(events[0].payload.dump(), R"({"remote":")" + remote + R"(","error":null})");
    const auto delay = events[0].at - last_save;
    EXPECT_GE(delay, 1s);
    EXPECT_LE(delay, 2500ms) << "1-2 s after the last save, plus the upload";
    EXPECT_EQ(read_file(remote), "v=22\n");

    // Same content and size, new write time: uploaded, so the server's file is a new one.
    struct stat before {};
    // Same bytes with the write time moved 3 s ahead: a new write time alone counts as a change.
    ASSERT_EQ(::stat(remote.c_str(), &before), 0);
    fs::last_write_time(local, fs::last_write_time(local) + 3s);
    ASSERT_TRUE(eventually([&] { return recorder_.count() == 2; }, 5s));
    EXPECT_EQ(recorder_.events()[1].payload, (Json{{"remote", remote}, {"error", nullptr}}));
    EXPECT_EQ(read_file(remote), "v=22\n");
    struct stat after {};
    ASSERT_EQ(::stat(remote.c_str(), &after), 0);
    // A new inode means the upload put a new file in place rather than writing into the old one.
    EXPECT_NE(after.st_ino, before.st_ino) << "the upload replaced the file";
}

TEST_P(OpenEditTest, AFailedUploadIsReportedOnceAndTheWatcherStopsWithItsSession) {
    const std::string remote = remote_file("locked.txt", "old\n");
    auto edited = edit(remote);
    ASSERT_TRUE(edited) << edited.error();
    const fs::path local = edited->get<std::string>();

    // Read-only for its owner, the test user, so the upload the save triggers must fail.
    ASSERT_EQ(::chmod(remote.c_str(), 0444), 0);
    write_file(local, "new\n");
    ASSERT_TRUE(eventually([&] { return recorder_.count() >= 1; }, 5s));
    std::this_thread::sleep_for(2500ms);
    auto events = recorder_.events();
    ASSERT_EQ(events.size(), 1u) << "a failed upload is not retried while the copy is unchanged";
    EXPECT_EQ(events[0].name, "edit-synced");
    EXPECT_EQ(events[0].payload["remote"], remote);
    ASSERT_TRUE(events[0].payload["error"].is_string());
    auto session = state_.lookup_session(session_);
    ASSERT_TRUE(session);
    // The same upload run by hand must fail too, and the event must carry its exact error text.
    const Result<void> direct = upload_file(**session, local, remote);
    ASSERT_FALSE(direct);
    EXPECT_EQ(events[0].payload["error"], direct.error()) << "the upload's own text";
    EXPECT_EQ(read_file(remote), "old\n");

    // Writing is allowed again before the disconnect. The remote staying "old" therefore shows the
    // watcher stopped, not that the upload failed.
    ASSERT_EQ(::chmod(remote.c_str(), 0644), 0);
    ASSERT_TRUE(call("ssh_disconnect", Json{{"sessionId", session_}}));
    write_file(local, "after disconnect\n");
    EXPECT_TRUE(eventually([] { return running_edit_watchers() == 0; }, 3s));
    // Extra time after the watcher count reaches zero, to catch any late upload.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder_.count(), 1u);
    EXPECT_EQ(read_file(remote), "old\n");
}

TEST_P(OpenEditTest, ASaveOverAServersChangeUploadsNothingAndAsksUntilTheUserChooses) {
    const std::string remote = remote_file("shared.conf", "v=0\n");
    auto edited = edit(remote);
    ASSERT_TRUE(edited) << edited.error();
    const fs::path local = edited->get<std::string>();

    // The server's file changes before the local save, so it no longer matches what the watcher
    // recorded at edit time.
    second_writer(remote, "theirs=1\n");
    write_file(local, "mine=1\n");
    const auto conflict = nth_event(1);
    EXPECT_EQ(conflict.name, "edit-conflict");
    ASSERT_TRUE(conflict.payload["editId"].is_string()) << conflict.payload.dump();
    // Exactly three keys; editId is taken from the event itself.
    EXPECT_EQ(conflict.payload,
              (Json{{"sessionId", session_}, {"editId", conflict.payload["editId"]}, {"remote", remote}}));
    // Another save while it is unsettled asks again; nothing reaches the server either time.
    write_file(local, "mine=22\n");
    const auto again = nth_event(2);
    EXPECT_EQ(again.name, "edit-conflict");
    EXPECT_EQ(again.payload, conflict.payload);
    EXPECT_EQ(read_file(remote), "theirs=1\n");
    EXPECT_EQ(read_file(local), "mine=22\n");

    // A choice the page cannot make, and a copy nobody watches, change nothing.
    auto refused = resolve(conflict.payload["editId"].get<std::string>(), "merge");
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error(),
        R"(invalid args `choice` for command `fs_edit_resolve`: expected "overwrite", "download" or "copy", got string)");
    auto unknown = resolve("no-such-edit", "overwrite");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "the edited copy is no longer watched");
    EXPECT_EQ(read_file(remote), "theirs=1\n");
}

TEST_P(OpenEditTest, EachWayOfSettlingAConflictDoesWhatItSaysAndLaterSavesFollowIt) {
    struct Case {
        const char* choice;
        const char* name;
        std::string answered;  // the remote path the copy goes back to afterwards
        std::string local;     // the copy's content after the choice
        std::string remote;    // the server's file after the choice
        std::string copy;      // the new copy's path on the server; empty when none
    };
    // "overwrite" sends mine to the server; "download" brings theirs into the copy; "copy" puts
    // mine in a new sibling and leaves theirs in place. "c (copy).conf" already exists, so the new
    // name becomes "c (copy 2).conf".
    const std::vector<Case> cases = {
        {"overwrite", "o.conf", work_ + "/o.conf", "mine\n", "mine\n", ""},
        {"download", "d.conf", work_ + "/d.conf", "theirs\n", "theirs\n", ""},
        // "c (copy).conf" is a file of someone's: never written over.
        {"copy", "c.conf", work_ + "/c (copy 2).conf", "mine\n", "theirs\n", work_ + "/c (copy 2).conf"},
    };
    (void)remote_file("c (copy).conf", "someone's\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        const std::string remote = remote_file(c.name, "start\n");
        auto edited = edit(remote);
        ASSERT_TRUE(edited) << edited.error();
        const fs::path local = edited->get<std::string>();
        // recorder_ collects events across all cases of this test, so this case's conflict is
        // event before+1 and its sync is before+2.
        const std::size_t before = recorder_.count();
        second_writer(remote, "theirs\n");
        write_file(local, "mine\n");
        const auto conflict = nth_event(before + 1);
        ASSERT_EQ(conflict.name, "edit-conflict");

        auto resolved = resolve(conflict.payload["editId"].get<std::string>(), c.choice);
        ASSERT_TRUE(resolved) << resolved.error();
        // The remote path the copy answers to from now on.
        EXPECT_EQ(*resolved, c.answered);
        EXPECT_EQ(read_file(local), c.local);
        EXPECT_EQ(read_file(remote), c.remote);
        if (!c.copy.empty()) {
            EXPECT_EQ(read_file(c.copy), "mine\n");
        }

        // The next save goes back at once, to where the choice sent the copy: the server's
        // file as the choice left it is the one the copy was checked against.
        write_file(local, std::string("later ") + c.choice + "\n");
        // The next save uploads without a new conflict, to the path the choice chose.
        const auto synced = nth_event(before + 2);
        EXPECT_EQ(synced.name, "edit-synced");
        EXPECT_EQ(synced.payload, (Json{{"remote", c.answered}, {"error", nullptr}}));
        EXPECT_EQ(read_file(c.answered), std::string("later ") + c.choice + "\n");
    }
    // After all cases, the existing copy name and the original c.conf still hold their earlier
    // content.
    EXPECT_EQ(read_file(work_ + "/c (copy).conf"), "someone's\n");
    EXPECT_EQ(read_file(work_ + "/c.conf"), "theirs\n");
}

// Every test runs twice, once per Mode; mode_name supplies each run's name suffix.
INSTANTIATE_TEST_SUITE_P(Modes, OpenEditTest, ::testing::Values(Mode::Sftp, Mode::Shell), mode_name);

}  // namespace
