// Single-file transfers (SFTP and SCP), the SCP protocol against scripted peers, the process
// pipe with local processes, tree transfers and copies between sessions, all against the
// fixture's servers. The test user's home is on this machine, so both ends can be inspected.
#include "commands/app_state.h"
#include "files/pipe.h"
#include "files/scp.h"
#include "files/shell_quote.h"
#include "files/transfer.h"
#include "files/tree_transfer.h"
#include "platform/process.h"
#include "ssh/connection.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <random>
#include <thread>

using namespace quillon;
using namespace quillon::testing;
using namespace std::string_literals;

namespace {

// Every entry under `a` and `b` alike: the same names, kinds, link targets and bytes.
void expect_same_tree(const fs::path& a, const fs::path& b) {
    // Collects every entry of both trees as paths relative to their roots.
    // recursive_directory_iterator does not follow directory links by default, so a link to a
    // folder counts as one entry and its contents are not listed twice.
    std::vector<std::string> names_a, names_b;
    for (const auto& entry : fs::recursive_directory_iterator(a))
        names_a.push_back(fs::relative(entry.path(), a));
    for (const auto& entry : fs::recursive_directory_iterator(b))
        names_b.push_back(fs::relative(entry.path(), b));
    // Directory iteration order is unspecified, so both lists are sorted before they are compared.
    std::sort(names_a.begin(), names_a.end());
    std::sort(names_b.begin(), names_b.end());
    // ASSERT returns from this helper on a mismatch, so the per-entry checks below only run when
    // both trees hold the same names, and never probe a path that exists on one side alone.
    ASSERT_EQ(names_a, names_b) << a << " vs " << b;
    for (const std::string& name : names_a) {
        // symlink_status does not follow links, so a link is compared as a link. A dangling link
        // such as one to /nonexistent/target still has a type here instead of reporting not-found.
        const auto status_a = fs::symlink_status(a / name);
        const auto status_b = fs::symlink_status(b / name);
        ASSERT_EQ(status_a.type(), status_b.type()) << name;
        if (fs::is_symlink(status_a)) {
            // Compares the stored target text and not the file it resolves to, so a relative
            // target like "a file.txt" must arrive exactly as written.
            EXPECT_EQ(fs::read_symlink(a / name), fs::read_symlink(b / name)) << name;
        } else if (fs::is_regular_file(status_a)) {
            // Compared as a bool, a failure prints only the entry name and not contents that can
            // run to a megabyte of random bytes. Directories and other kinds are checked by type
            // alone.
            EXPECT_TRUE(read_file(a / name) == read_file(b / name)) << name;
        }
    }
}

// Paths under `folder`, at any depth, of temporary files a transfer left behind.
std::vector<std::string> leftovers(const fs::path& folder) {
    // Matches ".ql-part-" anywhere in a file name, at any depth. An empty result means no transfer
    // left a temporary file behind.
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".ql-part-") != std::string::npos)
            out.push_back(entry.path().string());
    }
    return out;
}

// Uses lstat, so for a link the link itself is described. On failure it records a non-fatal
// failure and returns the zero-filled struct, so callers then compare zeros.
struct stat lstat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

uid_t test_user_uid() {
    // getpwnam returns a pointer into shared static storage, so the uid is read at once. An
    // unknown user yields (uid_t)-1, which no created file can be owned by.
    const passwd* user = ::getpwnam(fixture().user.c_str());
    return user ? user->pw_uid : static_cast<uid_t>(-1);
}

// A folder in the test user's home for each test, and sessions on the fixture's servers.
class TransferTest : public RemoteFolderTest {
protected:
    TransferTest() : RemoteFolderTest("tr") {}

    void SetUp() override {
        // The base class runs first because root_ and the work folder come from it.
        RemoteFolderTest::SetUp();
        // local_ lies inside the test user's home on this machine, so a test can read local and
        // "remote" files alike through ordinary paths.
        local_ = root_ / "local";
        fs::create_directories(local_);
    }

    std::shared_ptr<Connection> connection(const std::string& session) {
        // An unknown session records a failure but still returns, giving nullptr, so callers
        // follow up with their own ASSERT_TRUE.
        auto found = state_.lookup_session(session);
        EXPECT_TRUE(found);
        return found ? (*found)->connection : nullptr;
    }

    // Progress messages as (done, total), checking their form on the way.
    static std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_of(RecordingPageChannel& channel) {
        // Each message must serialize starting with the "done" key and hold exactly two members.
        // at() throws if "done" or "total" is missing, which fails the test.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
        for (const Json& message : channel.messages()) {
            EXPECT_EQ(message.dump().rfind("{\"done\":", 0), 0u) << message.dump();
            EXPECT_EQ(message.size(), 2u);
            out.emplace_back(message.at("done").get<std::uint64_t>(),
                             message.at("total").get<std::uint64_t>());
        }
        return out;
    }

    fs::path local_;
    // Channel ids are handed out in order, so every call in a loop gets a channel of its own: the
    // upload takes n and the download takes n + 1.
    std::uint64_t next_channel_ = 1;
};

// Runs once per transfer mode; the instantiation below supplies Sftp and Shell.
class FileTransferTest : public TransferTest, public ::testing::WithParamInterface<Mode> {};

}  // namespace

TEST_P(FileTransferTest, RoundTripsKeepEveryByteAndReportEachChunk) {
    const std::string session = open_session(GetParam());
    // Zero checks the no-progress case, 614400 is 600 KiB, and 50 MiB forces many chunks.
    const std::vector<std::size_t> sizes = {0, 614400, 50 * 1024 * 1024};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = random_bytes(size, static_cast<unsigned>(size));
        const fs::path source = local_ / ("up-" + std::to_string(size));
        const fs::path back = local_ / ("down-" + std::to_string(size));
        // The remote name contains a space, so it must survive being passed to the remote side.
        const std::string remote = work_ + "/file " + std::to_string(size);
        write_file(source, data);

        // The recording channel is registered under the current id before the call that uses that
        // id; the id only advances inside channel_arg.
        auto up_channel = channel(next_channel_);
        auto uploaded = call("fs_upload", Json{{"sessionId", session},
                                               {"local", path_text(source)},
                                               {"remote", remote},
                                               {"onProgress", channel_arg(next_channel_++)}});
        ASSERT_TRUE(uploaded) << uploaded.error();
        // A successful upload answers with null rather than a value.
        EXPECT_TRUE(uploaded->is_null());
        // The remote path is read directly on this machine, because the test user's home is local.
        ASSERT_EQ(fs::file_size(remote), size);
        EXPECT_TRUE(read_file(remote) == data);

        auto down_channel = channel(next_channel_);
        auto downloaded = call("fs_download", Json{{"sessionId", session},
                                                   {"remote", remote},
                                                   {"local", path_text(back)},
                                                   {"onProgress", channel_arg(next_channel_++)}});
        ASSERT_TRUE(downloaded) << downloaded.error();
        EXPECT_TRUE(read_file(back) == data);

        for (auto* recorded : {up_channel.get(), down_channel.get()}) {
            const auto progress = progress_of(*recorded);
            // A zero-byte transfer must send no progress messages at all.
            if (size == 0) {
                EXPECT_TRUE(progress.empty());
                continue;
            }
            // Each message may advance by at most one chunk, so there are at least ceil(size /
            // CHUNK_SIZE) of them. For example, with a 100-byte chunk, 250 bytes need (250 + 99) /
            // 100 = 3 messages.
            ASSERT_GE(progress.size(), (size + CHUNK_SIZE - 1) / CHUNK_SIZE);
            std::uint64_t previous = 0;
            // Done must strictly increase, by no more than a chunk each step, and total is always
            // the full size.
            for (const auto& [done, total] : progress) {
                EXPECT_GT(done, previous);
                EXPECT_LE(done - previous, CHUNK_SIZE);
                EXPECT_EQ(total, size);
                previous = done;
            }
            // The last message reports every byte.
            EXPECT_EQ(progress.back().first, size);
        }
    }
}

TEST_P(FileTransferTest, FailuresNameTheirCause) {
    const std::string session = open_session(GetParam());
    const fs::path local = local_ / "target";

    // A missing remote file leaves nothing behind: no local file, no temporary one.
    channel(0);
    auto missing = call("fs_download", Json{{"sessionId", session},
                                            {"remote", work_ + "/missing"},
                                            {"local", path_text(local)},
                                            {"onProgress", channel_arg(0)}});
    ASSERT_FALSE(missing);
    // In shell mode the remote scp's own message comes through behind an "scp: " prefix. Over SFTP
    // the expected text does not contain the remote path.
    if (GetParam() == Mode::Shell) {
        EXPECT_EQ(missing.error(), "scp: scp: " + work_ + "/missing: No such file or directory");
    } else {
        EXPECT_EQ(missing.error().find(work_), std::string::npos)
            << "the stat failure is the client's text alone";
    }
    // Neither the target nor any temporary file may remain in local_.
    EXPECT_TRUE(fs::is_empty(local_)) << "no file in " << local_;

    // The remote here is the work folder itself, yet the expected error names only the missing
    // local parent folder.
    const std::string no_folder = path_text(local_ / "no" / "file");
    auto uncreatable = call(
        "fs_download",
        Json{
            {"sessionId", session}, {"remote", work_}, {"local", no_folder}, {"onProgress", channel_arg(0)}});
    ASSERT_FALSE(uncreatable);
    EXPECT_EQ(uncreatable.error(), no_folder + ": No such file or directory");

    const std::string absent = path_text(local_ / "absent");
    auto unreadable = call("fs_upload", Json{{"sessionId", session},
                                             {"local", absent},
                                             {"remote", work_ + "/x"},
                                             {"onProgress", channel_arg(0)}});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), absent + ": No such file or directory");

    // An unknown session id fails with the shared session_not_found text.
    auto unknown = call("fs_download", Json{{"sessionId", "nope"},
                                            {"remote", "/x"},
                                            {"local", path_text(local)},
                                            {"onProgress", channel_arg(0)}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), session_not_found);

    write_file(local_ / "small", "abc");
    // These cases apply only to shell mode. A remote path ending in "/" is refused as a bad path.
    // A newline in a name is refused because SCP headers are newline-terminated lines.
    if (GetParam() == Mode::Shell) {
        struct Case {
            std::string remote;
            std::string error;
        };
        const std::vector<Case> cases = {
            {"/tmp/", "bad path /tmp/"},
            {work_ + "/a\nb", "scp: invalid file name a\nb"},
            {work_ + "/no/such/folder/x",
             "scp: scp: " + work_ + "/no/such/folder/x: No such file or directory"},
        };
        for (const Case& c : cases) {
            auto refused = call("fs_upload", Json{{"sessionId", session},
                                                  {"local", path_text(local_ / "small")},
                                                  {"remote", c.remote},
                                                  {"onProgress", channel_arg(0)}});
            ASSERT_FALSE(refused) << c.remote;
            EXPECT_EQ(refused.error(), c.error);
        }
        // The refused newline name must not have been created on the server.
        EXPECT_FALSE(fs::exists(work_ + "/a\nb"));
    } else {
        // Over SFTP only the missing-folder case is checked, and only for the prefix of the
        // message, which starts with the full remote path.
        auto refused = call("fs_upload", Json{{"sessionId", session},
                                              {"local", path_text(local_ / "small")},
                                              {"remote", work_ + "/no/such/folder/x"},
                                              {"onProgress", channel_arg(0)}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().rfind(work_ + "/no/such/folder/x: ", 0), 0u) << refused.error();
    }
}

TEST_P(FileTransferTest, ADownloadReplacesTheLocalFileOnlyOnceItHasEverything) {
    const std::string session = open_session(GetParam());
    // Creates a three-byte file "new" and a folder to download from.
    prepare(session, "printf new > new && mkdir folder");
    // The old content is longer than "new", so a file rewritten without truncation would show
    // leftover old bytes.
    const std::string old_content = "the old content, longer than the new\n";
    struct Case {
        std::string what;
        std::string remote;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"missing remote file", work_ + "/missing", false},
        {"remote folder", work_ + "/folder", false},
        {"remote file", work_ + "/new", true},
    };
    // Each case gets its own folder, so the one-entry count at the end sees only that case's
    // files.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = local_ / std::to_string(n++);
        const fs::path target = folder / "target";
        write_file(target, old_content);
        // Mode 0640 is set so the check below can tell whether permissions survive a replacement.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        auto session_ptr = state_.lookup_session(session);
        ASSERT_TRUE(session_ptr);
        auto done = download_file(**session_ptr, c.remote, target);
        EXPECT_EQ(done.ok(), c.succeeds) << (done ? "" : done.error());
        // A failed download, whether the remote is missing or is a folder, leaves the old bytes
        // untouched. Success leaves exactly "new".
        EXPECT_EQ(read_file(target), c.succeeds ? "new" : old_content);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Exactly one entry in the folder means no temporary file outlived the download.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << "nothing but the target in the folder";
    }

    // A link keeps pointing at its file, and a file with another name keeps sharing it: both
    // are written in place.
    write_file(local_ / "real", old_content);
    // The link is relative, so it resolves to local_/real.
    fs::create_symlink("real", local_ / "link");
    write_file(local_ / "one name", old_content);
    fs::create_hard_link(local_ / "one name", local_ / "other name");
    auto session_ptr = state_.lookup_session(session);
    ASSERT_TRUE(session_ptr);
    // Downloading onto the link writes into "real" and keeps the link a link.
    ASSERT_TRUE(download_file(**session_ptr, work_ + "/new", local_ / "link"));
    ASSERT_TRUE(download_file(**session_ptr, work_ + "/new", local_ / "one name"));
    EXPECT_TRUE(fs::is_symlink(local_ / "link"));
    EXPECT_EQ(read_file(local_ / "real"), "new");
    EXPECT_EQ(read_file(local_ / "other name"), "new");
    // A link count of 2 shows the same inode was written rather than replaced by a new file.
    EXPECT_EQ(fs::hard_link_count(local_ / "one name"), 2u);
    EXPECT_EQ(leftovers(local_), std::vector<std::string>{});
}

TEST_P(FileTransferTest, AnUploadChangesTheContentAndNothingElse) {
    const std::string session = open_session(GetParam());
    // Sets up a private 0600 file, an executable 0755 file, a link, a hard-linked pair, and a file
    // inside a read-only folder.
    prepare(session,
            "printf old > private && chmod 600 private && printf old > shared && chmod 755 shared && "
            "printf old > real && ln -s real link && printf old > first && ln first second && "
            "mkdir locked && printf old > locked/f && chmod 555 locked");
    // Another user's file that the test user may write.
    write_file(work_ + "/foreign", "old");
    // Created by this process rather than over a session, with every permission except the execute
    // bits. The check below expects owner uid 0 to remain after the upload.
    fs::permissions(work_ + "/foreign", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                           fs::perms::others_exec));
    write_file(local_ / "new", "new content");

    struct Case {
        std::string what;
        std::string remote;
        std::function<void()> check;
    };
    // Masks to the permission bits, including setuid, setgid and sticky.
    const auto mode_of = [&](const std::string& name) {
        return lstat_of(work_ + "/" + name).st_mode & 07777;
    };
    const auto inode_of = [&](const std::string& name) { return lstat_of(work_ + "/" + name).st_ino; };
    // Inodes are taken before any upload so the checks can tell a replaced file from one rewritten
    // in place.
    const auto before_private = inode_of("private");
    const auto before_locked = inode_of("locked/f");
    // The cases run in order against the same work folder, each uploading the same local file.
    const std::vector<Case> cases = {
        {"private file", "private",
         [&] {
             EXPECT_EQ(mode_of("private"), 0600u);
             // The private file gets a new inode yet keeps mode 0600.
             EXPECT_NE(inode_of("private"), before_private) << "replaced, not rewritten";
         }},
        {"executable file", "shared", [&] { EXPECT_EQ(mode_of("shared"), 0755u); }},
        {"symbolic link", "link",
         [&] {
             EXPECT_TRUE(fs::is_symlink(work_ + "/link"));
             EXPECT_EQ(read_file(work_ + "/real"), "new content");
         }},
        {"file with a second name", "first", [&] { EXPECT_EQ(read_file(work_ + "/second"), "new content"); }},
        {"another user's file", "foreign", [&] { EXPECT_EQ(lstat_of(work_ + "/foreign").st_uid, 0u); }},
        {"file in a folder we cannot write", "locked/f",
         [&] { EXPECT_EQ(inode_of("locked/f"), before_locked); }},
        {"new file", "fresh", [&] { EXPECT_EQ(lstat_of(work_ + "/fresh").st_uid, test_user_uid()); }},
    };
    auto found = state_.lookup_session(session);
    ASSERT_TRUE(found);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto uploaded = upload_file(**found, local_ / "new", work_ + "/" + c.remote);
        ASSERT_TRUE(uploaded) << uploaded.error();
        EXPECT_EQ(read_file(work_ + "/" + c.remote), "new content");
        c.check();
    }
    // No temporary files remain anywhere under the work folder.
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
}

TEST_P(FileTransferTest, AnUploadCutOffMidwayLeavesTheOldFile) {
    open_session(GetParam());  // keeps the work folder's cleanup on a live connection
    const std::string session = open_session(GetParam());
    // Writes 1 MiB of the letter o as the old content.
    prepare(session, "head -c 1048576 /dev/zero | tr '\\000' o > f");
    const std::string old_content = read_file(work_ + "/f");
    ASSERT_EQ(old_content.size(), 1048576u);
    // At 20 MiB the source is far larger than one progress step, so the disconnect lands
    // mid-transfer.
    write_file(local_ / "big", random_bytes(20 * 1024 * 1024, 3));

    auto found = state_.lookup_session(session);
    ASSERT_TRUE(found);
    // Holding the shared_ptr keeps the session alive while the callback tears down its connection.
    const std::shared_ptr<const Session> cut = *found;
    auto uploaded = upload_file(*cut, local_ / "big", work_ + "/f",
                                [&](std::uint64_t) { cut->connection->disconnect(); });
    ASSERT_FALSE(uploaded);
    EXPECT_TRUE(read_file(work_ + "/f") == old_content) << "the old content is intact";
}

TEST_P(FileTransferTest, AFailedUploadRemovesItsTemporaryFile) {
    const std::string session = open_session(GetParam());
    prepare(session, "head -c 1048576 /dev/zero | tr '\\000' o > f");
    const std::string old_content = read_file(work_ + "/f");
    auto found = state_.lookup_session(session);
    ASSERT_TRUE(found);

    // Filled by whichever mode branch runs; both must fail.
    Result<void> uploaded;
    if (GetParam() == Mode::Shell) {
        // `scp -t` is told the size first; a source that then shrinks fails the upload.
        const fs::path source = local_ / "shrinking";
        write_file(source, random_bytes(3 * 1024 * 1024, 4));
        // After the first chunk the callback truncates the source to zero bytes, so the file holds
        // fewer bytes than the size already announced to scp.
        uploaded =
            upload_file(**found, source, work_ + "/f", [&](std::uint64_t) { fs::resize_file(source, 0); });
        ASSERT_FALSE(uploaded);
        EXPECT_EQ(uploaded.error(), "scp: local file shrank during upload");
    } else {
        // A local file whose reads fail.
        uploaded = upload_file(**found, "/proc/self/mem", work_ + "/f");
        ASSERT_FALSE(uploaded);
    }
    // Either failure leaves the old 1 MiB intact and no temporary file behind.
    EXPECT_TRUE(read_file(work_ + "/f") == old_content) << "the old content is intact";
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
}

// mode_name turns each Mode into the test's name suffix.
INSTANTIATE_TEST_SUITE_P(Modes, FileTransferTest, ::testing::Values(Mode::Sftp, Mode::Shell), mode_name);

// The receiving side of SCP against a command that plays a peer's bytes and records ours.
TEST_F(TransferTest, ScpDownloadAgainstScriptedPeers) {
    // A shell-mode session is used only as a way to run the script command.
    const std::string session = open_session(Mode::Shell);
    auto conn = connection(session);
    ASSERT_TRUE(conn);
    struct Case {
        std::string name;
        std::string script;  // after each `take` the peer has read one byte of ours
        std::string error;
        std::string local;
        std::string sent;
    };
    // Each take consumes one acknowledgement byte from us. The empty file sees all three: the
    // initial ready, the header ack, and the final ack after the peer's zero byte. A folder, bad
    // header or error line stops after the first. The drop sends 100 of the 1000 promised bytes
    // and then exits.
    const std::vector<Case> cases = {
        {"empty file", "take; printf 'C0644 0 name\\n'; take; printf '\\000'; take", "", "", "\0\0\0"s},
        {"folder", "take; printf 'D0755 0 dir\\n'; take", "scp: remote path is a directory", "", "\0"s},
        {"bad header", "take; printf 'C0644 12x name\\n'; take", "scp: bad header 0644 12x name", "", "\0"s},
        {"server error", "take; printf '\\001scp: /x: No such file or directory\\n'; take",
         "scp: scp: /x: No such file or directory", "", "\0"s},
        {"drop mid-file", "take; printf 'C0644 1000 f\\n'; take; head -c 100 /dev/zero | tr '\\000' z",
         "scp: connection closed mid-file", std::string(100, 'z'), "\0\0"s},
    };
    for (const Case& c : cases) {
        // Each case records to its own file, named by its index in cases.
        const std::string record = work_ + "/sent-" + std::to_string(&c - cases.data());
        // fd 3 is the record file. dd bs=1 count=1 reads exactly one byte from stdin, so the peer
        // never consumes more than one step ahead. Its statistics on stderr are discarded.
        const std::string script =
            "exec 3>" + shell_quote(record) + "; take() { dd bs=1 count=1 >&3 2>/dev/null; }; " + c.script;
        auto channel = conn->open_channel();
        ASSERT_TRUE(channel) << channel.error();
        ASSERT_TRUE((*channel)->request_exec(script));
        SshChannelStream stream(**channel);
        std::string local;
        int progress_calls = 0;
        // The sink appends whatever bytes scp_download delivers. The progress callback only counts
        // calls.
        auto done = scp_download(
            stream,
            [&](std::span<const std::uint8_t> bytes) -> Result<void> {
                local.append(bytes.begin(), bytes.end());
                return {};
            },
            [&](std::uint64_t, std::uint64_t) { ++progress_calls; });
        EXPECT_EQ(done ? "" : done.error(), c.error) << c.name;
        // In the drop case the 100 bytes already received reach the sink before the error is
        // reported.
        EXPECT_EQ(local, c.local) << c.name;
        // Cases that deliver no data must report no progress either. The drop case is not checked
        // here.
        if (c.local.empty()) {
            EXPECT_EQ(progress_calls, 0) << c.name;
        }
        // Whatever the peer read by now was recorded: the bytes we sent before its end.
        (*channel)->close();
        (void)(*channel)->next_event_for(std::chrono::seconds(5));
        for (int i = 0; i < 50 && read_file(record).size() < c.sent.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(read_file(record), c.sent) << c.name;
    }
}

TEST_F(TransferTest, PipeWithLocalProcesses) {
    // Runs a script through sh -c with no extra environment.
    auto shell = [](const std::string& script) { return LocalEndpoint{"sh", {"-c", script}, {}, 0}; };
    struct Case {
        std::string name;
        LocalEndpoint source;
        LocalEndpoint destination;
        std::string error;  // empty: success
    };
    // An error from a side is that side's stderr behind "source: " or "destination: ". A side that
    // fails silently gets "command failed" with its exit status. A destination that quits early is
    // blamed, even though the source then cannot write. A missing program fails before any process
    // runs.
    const std::vector<Case> cases = {
        {"silent success", shell("exit 0"), shell("cat >/dev/null"), ""},
        {"failing source", shell("echo 'tar: x: Cannot stat: No such file or directory' >&2; exit 2"),
         shell("cat >/dev/null"), "source: tar: x: Cannot stat: No such file or directory"},
        {"silent destination failure", shell("printf abc"), shell("cat >/dev/null; exit 1"),
         "destination: command failed (exit Some(1))"},
        {"destination stops reading", shell("head -c 50000000 /dev/zero"),
         shell("head -c 10 >/dev/null; echo stopped >&2; exit 3"), "destination: stopped"},
        {"missing program", LocalEndpoint{"/nonexistent/tar", {}, {}, 0}, shell("cat"),
         "cannot start local command: No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> calls;
        auto done = run_pipe(c.source, c.destination, [&](std::uint64_t d) { calls.push_back(d); });
        EXPECT_EQ(done ? "" : done.error(), c.error) << c.name;
        // Only the silent success is known to move no bytes, so only it must report no progress.
        if (c.name == "silent success") {
            EXPECT_TRUE(calls.empty());
        }
    }

    // Much standard error must not stall a source, and all of it reaches the result.
    auto flooded = run_pipe(shell("head -c 1000000 /dev/zero | tr '\\000' e >&2; printf data; exit 3"),
                            shell("cat >/dev/null"), {});
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error(), "source: " + std::string(1000000, 'e'));

    // Every byte arrives in order, counted chunk by chunk.
    const fs::path in = local_ / "in";
    const fs::path out = local_ / "out";
    write_file(in, random_bytes(3'000'000, 7));
    std::vector<std::uint64_t> calls;
    // Three million random bytes pass through two local processes. The calls carry cumulative byte
    // counts.
    auto copied =
        run_pipe(LocalEndpoint{"cat", {path_text(in)}, {}, 0}, shell("cat > " + shell_quote(path_text(out))),
                 [&](std::uint64_t d) { calls.push_back(d); });
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_TRUE(read_file(in) == read_file(out));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 3'000'000u);
    // Each step between consecutive counts is at most one read of pipe_read_size. The first step
    // is measured from zero.
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_LE(calls[i] - (i ? calls[i - 1] : 0), pipe_read_size);

    // The environment of the description reaches the process.
    auto environment = run_pipe(
        LocalEndpoint{"sh", {"-c", "test \"$COPYFILE_DISABLE\" = 1"}, {{"COPYFILE_DISABLE", "1"}}, 0},
        shell("cat >/dev/null"), {});
    EXPECT_TRUE(environment) << environment.error();
    // tar_command attaches exactly this one environment pair to its description.
    EXPECT_EQ(tar_command({"-xf", "-"}).environment,
              (std::vector<std::pair<std::string, std::string>>{{"COPYFILE_DISABLE", "1"}}));
}

TEST_F(TransferTest, PipeToRemoteCommands) {
    const std::string session = open_session(Mode::Sftp);
    auto conn = connection(session);
    ASSERT_TRUE(conn);
    auto shell = [](const std::string& script) { return LocalEndpoint{"sh", {"-c", script}, {}, 0}; };

    // The remote shell kills itself by signal, so there is no exit code, shown as "exit None".
    auto killed = run_pipe(shell("printf abc"), RemoteEndpoint{"kill -9 $$", conn}, {});
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error(), "destination: command failed (exit None)");

    // A remote source's stderr becomes the error, behind the "source: " prefix.
    auto refused = run_pipe(RemoteEndpoint{"echo nope >&2; exit 4", conn}, shell("cat >/dev/null"), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "source: nope");

    std::vector<std::uint64_t> calls;
    const std::string target = work_ + "/piped";
    // Both ends run on the same connection. The count ends at all 5,000,000 bytes, and the file on
    // disk has them all.
    auto both_remote = run_pipe(RemoteEndpoint{"head -c 5000000 /dev/zero", conn},
                                RemoteEndpoint{"cat > " + shell_quote(target), conn},
                                [&](std::uint64_t d) { calls.push_back(d); });
    ASSERT_TRUE(both_remote) << both_remote.error();
    EXPECT_EQ(fs::file_size(target), 5'000'000u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 5'000'000u);

    // A remote source the pipe stops taking from is closed, not left waiting for ever.
    auto stopped = run_pipe(RemoteEndpoint{"head -c 1000000000 /dev/zero", conn},
                            shell("head -c 10 >/dev/null; exit 5"), {});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "destination: command failed (exit Some(5))");
}

TEST_F(TransferTest, LocalChildIsKilledWhenDropped) {
    const fs::path pid_file = local_ / "pid";
    // The shell writes its own pid, then exec replaces it with sleep, so the recorded pid is
    // sleep's.
    auto spawned = LocalProcess::spawn(
        LocalEndpoint{
            "sh", {"-c", "echo $$ > " + shell_quote(path_text(pid_file)) + "; exec sleep 60"}, {}, 0},
        ProcessRole::Source);
    ASSERT_TRUE(spawned) << spawned.error();
    // Waits up to 250 × 20 ms = 5 s for the pid file to be written.
    for (int i = 0; i < 250 && read_file(pid_file).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const pid_t pid = std::stoi(read_file(pid_file));
    // Signal 0 only probes whether the process exists.
    ASSERT_EQ(::kill(pid, 0), 0) << "the child should be running";
    const auto start = std::chrono::steady_clock::now();
    // Dropping the process must take well under sleep's 60 s.
    spawned->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A zombie would still answer kill(pid, 0), so ESRCH shows the child was both ended and
    // reaped.
    EXPECT_EQ(::kill(pid, 0), -1) << "the child should be gone";
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(TransferTest, TreesTravelBothWaysUnchanged) {
    const std::string session = open_session(Mode::Sftp);
    const fs::path source = local_ / "src";
    const fs::path tree = source / "tree";
    // Names with spaces, quotes and a leading dash, an empty folder, a link to a file, a link to a
    // folder and a dangling link all test how paths are passed along.
    write_file(tree / "a file.txt", "hello\n");
    write_file(tree / "it's \"quoted\"", random_bytes(1000, 1));
    write_file(tree / "sub" / "deep" / "-dash", random_bytes(1 << 20, 2));
    fs::create_directories(tree / "sub" / "empty dir");
    fs::create_symlink("a file.txt", tree / "link");
    fs::create_symlink("sub", tree / "folder link");
    fs::create_symlink("/nonexistent/target", tree / "dangling");
    write_file(source / "top two.txt", "second item");
    // File bytes plus each link's target length: 6 + 1000 + 1048576 + 10 ("a file.txt") + 3
    // ("sub") + 19 + 11 = 1049625. Folders add nothing.
    const std::uint64_t expected_total = 6 + 1000 + (1 << 20) + std::string("a file.txt").size() + 3 +
                                         std::string("/nonexistent/target").size() + 11;
    EXPECT_EQ(local_tree_size({tree, source / "top two.txt"}), expected_total);

    auto up_channel = channel(1);
    auto uploaded =
        call("fs_upload_tree", Json{{"sessionId", session},
                                    {"locals", {path_text(tree) + "/", path_text(source / "top two.txt")}},
                                    {"remoteDir", work_},
                                    {"onProgress", channel_arg(1)}});
    ASSERT_TRUE(uploaded) << uploaded.error();
    expect_same_tree(tree, work_ + "/tree");
    EXPECT_EQ(read_file(work_ + "/top two.txt"), "second item");
    auto progress = progress_of(*up_channel);
    ASSERT_FALSE(progress.empty());
    // Every upload message carries the local total. Done may end above it.
    for (const auto& [done, total] : progress) EXPECT_EQ(total, expected_total);
    EXPECT_GE(progress.back().first, expected_total);

    const fs::path down = local_ / "new" / "deeper";
    auto down_channel = channel(2);
    // A trailing slash after a file name is accepted. A local folder two levels deep that does not
    // exist yet is created.
    auto downloaded = call("fs_download_tree", Json{{"sessionId", session},
                                                    {"remotes", {work_ + "/tree", work_ + "/top two.txt/"}},
                                                    {"localDir", path_text(down)},
                                                    {"onProgress", channel_arg(2)}});
    ASSERT_TRUE(downloaded) << downloaded.error();
    expect_same_tree(tree, down / "tree");
    EXPECT_EQ(read_file(down / "top two.txt"), "second item");
    progress = progress_of(*down_channel);
    ASSERT_FALSE(progress.empty());
    // The download total is a whole number of KiB and at least the exact byte count.
    EXPECT_EQ(progress.back().second % 1024, 0u);
    EXPECT_GE(progress.back().second, expected_total);
}

TEST_F(TransferTest, TreeCommandsRefuseBadPathLists) {
    const std::string session = open_session(Mode::Sftp);
    // Every call in this test reports to channel 1.
    channel(1);
    const std::string local = path_text(local_);
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // Paths from different parents are refused, and so are relative paths, a bare root and empty
    // lists. A missing local path fails later, with tar's own messages behind "source: ".
    const std::vector<Case> cases = {
        {"fs_download_tree",
         {{"remotes", {"/a", "/b/c"}}, {"localDir", local}},
         "paths must share one parent folder"},
        {"fs_download_tree", {{"remotes", {"etc"}}, {"localDir", local}}, "bad path etc"},
        {"fs_download_tree", {{"remotes", {"/"}}, {"localDir", local}}, "bad path "},
        {"fs_download_tree", {{"remotes", Json::array()}, {"localDir", local}}, "no paths"},
        {"fs_upload_tree", {{"locals", Json::array()}, {"remoteDir", work_}}, "no paths"},
        {"fs_upload_tree", {{"locals", {"/"}}, {"remoteDir", work_}}, "bad path /"},
        {"fs_upload_tree",
         {{"locals", {local + "/a", local + "/b/c"}}, {"remoteDir", work_}},
         "paths must share one parent folder"},
        {"fs_upload_tree",
         {{"locals", {local + "/missing"}}, {"remoteDir", work_}},
         "source: tar: missing: Cannot stat: No such file or directory\ntar: Exiting with failure status due "
         "to "
         "previous errors"},
    };
    for (const Case& c : cases) {
        Json args = c.args;
        args["sessionId"] = session;
        args["onProgress"] = channel_arg(1);
        auto result = call(c.command, args);
        ASSERT_FALSE(result) << c.command << " " << c.args.dump();
        EXPECT_EQ(result.error(), c.error) << c.args.dump();
    }
    // A folder cannot be made under a regular file, so the error starts with the requested local
    // path.
    write_file(local_ / "plain", "x");
    const std::string under_file = path_text(local_ / "plain" / "sub");
    auto blocked = call("fs_download_tree", Json{{"sessionId", session},
                                                 {"remotes", {work_}},
                                                 {"localDir", under_file},
                                                 {"onProgress", channel_arg(1)}});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind(under_file + ": ", 0), 0u) << blocked.error();

    // The path is refused before either unknown session is looked up.
    auto copy = call("fs_copy", Json{{"srcSession", "unknown"},
                                     {"srcPaths", {"etc"}},
                                     {"dstSession", "unknown"},
                                     {"dstDir", "/"},
                                     {"onProgress", channel_arg(1)}});
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "bad path etc");
}

TEST_F(TransferTest, CopyBetweenSessions) {
    // Two sessions share one server, and a third uses another server in shell mode.
    const std::string first_server = add(Mode::Sftp);
    const std::string one = open_session(first_server);
    const std::string same_server = open_session(first_server);
    const std::string other_server = open_session(Mode::Shell);
    // The source holds a file, a 20000-byte file, an empty folder and a relative link.
    prepare(one,
            "mkdir -p src/x/y/empty && printf hello > src/x/f && head -c 20000 /dev/zero > src/x/y/z && "
            "ln -s f src/x/link && mkdir dst1 dst2");

    auto across = channel(1);
    auto copied = call("fs_copy", Json{{"srcSession", one},
                                       {"srcPaths", {work_ + "/src/x"}},
                                       {"dstSession", other_server},
                                       {"dstDir", work_ + "/dst1"},
                                       {"onProgress", channel_arg(1)}});
    ASSERT_TRUE(copied) << copied.error();
    expect_same_tree(work_ + "/src/x", work_ + "/dst1/x");
    // Across servers, every message's total equals the source's du -sk size turned into bytes.
    const std::uint64_t du_total = du_output_bytes(run("du -sk -- " + shell_quote(work_ + "/src/x")));
    auto progress = progress_of(*across);
    ASSERT_FALSE(progress.empty());
    for (const auto& [done, total] : progress) EXPECT_EQ(total, du_total);

    auto within = channel(2);
    // The doubled trailing slash on the destination is accepted. On one server the copy reports a
    // single step, {1, 1}.
    copied = call("fs_copy", Json{{"srcSession", one},
                                  {"srcPaths", {work_ + "/src/x"}},
                                  {"dstSession", same_server},
                                  {"dstDir", work_ + "/dst2//"},
                                  {"onProgress", channel_arg(2)}});
    ASSERT_TRUE(copied) << copied.error();
    expect_same_tree(work_ + "/src/x", work_ + "/dst2/x");
    EXPECT_EQ(progress_of(*within), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));

    channel(3);
    // Within one server a missing source fails with cp's own message, unprefixed.
    auto failed = call("fs_copy", Json{{"srcSession", one},
                                       {"srcPaths", {work_ + "/src/missing"}},
                                       {"dstSession", one},
                                       {"dstDir", work_ + "/dst2"},
                                       {"onProgress", channel_arg(3)}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cp: cannot stat '" + work_ + "/src/missing': No such file or directory");

    auto missing = channel(4);
    // Across servers the same missing source fails in the tar source, and every progress total is
    // zero.
    failed = call("fs_copy", Json{{"srcSession", one},
                                  {"srcPaths", {work_ + "/src/missing"}},
                                  {"dstSession", other_server},
                                  {"dstDir", work_ + "/dst1"},
                                  {"onProgress", channel_arg(4)}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("source: tar: missing: Cannot stat: No such file or directory", 0), 0u)
        << failed.error();
    for (const auto& [done, total] : progress_of(*missing)) EXPECT_EQ(total, 0u);
}
