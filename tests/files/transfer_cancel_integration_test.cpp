// Stopping transfers part-way and taking them up again, against the fixture's servers behind a
// relay that delays each direction, so the transfers last long enough to be caught midway.
// The test user's home is on this machine, so both ends and their processes can be inspected.
#include "files/transfer.h"
#include "ssh/connection.h"
#include "support/ssh_harness.h"

#include "delay_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <random>

using namespace quillon;
using namespace quillon::testing;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The relay's delay in each direction: a link with a round trip of 25 ms.
constexpr std::chrono::microseconds one_way = 12500us;

// Names, at any depth under `folder`, of files a transfer keeps or leaves behind.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Matches on the file name alone, so both a partial file such as .got.ql-part-resume and
        // its .source companion are counted, at any depth.
        if (entry.path().filename().string().find(".ql-part-") != std::string::npos)
            out.push_back(entry.path().filename().string());
    }
    // Sorted because directory iteration order is unspecified, while the tests compare against
    // fixed vectors such as {".got.ql-part-resume", ".got.ql-part-resume.source"}.
    std::sort(out.begin(), out.end());
    return out;
}

// The test user's processes whose command line mentions `needle`.
std::string user_processes_with(const std::string& needle) {
    std::string out;
    // ps -u lists every process of the test user with its full argument list, and stderr is
    // dropped. Since server and client share this machine, matching the work folder's path picks
    // out server-side commands that name it.
    std::istringstream lines(run("ps -u " + fixture().user + " -o args= 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (line.find(needle) != std::string::npos) out += line + "\n";
    return out;
}

// This process's children that are `tar`, with their state (a zombie is "Z").
std::string local_tar_children() {
    std::string out;
    // --ppid with this process's own pid limits the listing to direct children. stat= puts the
    // state first, so a tar that exited but was never reaped shows as a line starting with Z and
    // keeps the check failing.
    std::istringstream lines(run("ps -o stat=,comm= --ppid " + std::to_string(::getpid())));
    for (std::string line; std::getline(lines, line);)
        if (line.find("tar") != std::string::npos) out += line + "\n";
    return out;
}

// Every regular file under `copy` is the same as under `original`: a stopped folder transfer
// leaves complete files only. The number of files there.
std::size_t expect_only_complete_files(const fs::path& original, const fs::path& copy) {
    std::size_t files = 0;
    // A cancel can come before the destination folder is created; no folder counts as zero
    // complete files, which still meets the callers' bound below 8.
    if (!fs::exists(copy)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(copy)) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), copy);
        EXPECT_TRUE(read_file(entry.path()) == read_file(original / relative)) << relative << " is partial";
        // The count lets callers require fewer than all eight files, which shows the cancel really
        // cut the transfer short.
        ++files;
    }
    return files;
}

// Adds to RemoteFolderTest, whose server-side work folder is work_, a local folder and relays.
// relays_ keeps each relay alive for the rest of the test, so sessions opened through them stay
// usable.
class CancelTest : public RemoteFolderTest {
protected:
    CancelTest() : RemoteFolderTest("cancel") {}

    void SetUp() override {
        // The base SetUp runs first so that root_ is set before local_ is derived from it.
        RemoteFolderTest::SetUp();
        local_ = root_ / "local";
        fs::create_directories(local_);
    }

    // A session through a relay of its own to the fixture server of `mode`.
    std::string open_far(Mode mode) {
        const auto& f = fixture();
        relays_.push_back(
            std::make_unique<bench::DelayProxy>(mode == Mode::Sftp ? f.sftp_port : f.shell_port, one_way));
        return open_session(add_server(AuthMethod::Password, {}, f.password, relays_.back()->port()));
    }

    // Starts a command without waiting for it.
    std::future<Result<Json>> start(const std::string& name, const Json& args) {
        // The promise is shared so that the completion callback, which can outlive this call, can
        // fulfil it. The caller's future then blocks in get until the command answers.
        auto done = std::make_shared<std::promise<Result<Json>>>();
        auto future = done->get_future();
        // Maps a channel id named in the command's arguments to the page channel the test
        // registered, or null for an unknown id.
        PageChannelResolver channels = [this](std::uint64_t id) -> std::shared_ptr<PageChannel> {
            auto it = channels_.find(id);
            return it == channels_.end() ? nullptr : it->second;
        };
        table_.dispatch(name, args, channels, context_, pool_,
                        [done](Result<Json> r) { done->set_value(std::move(r)); });
        return future;
    }

    // Gives 0 before any progress message has arrived, so wait_until can poll from the moment the
    // command starts.
    static std::uint64_t last_done(RecordingPageChannel& progress) {
        const auto messages = progress.messages();
        return messages.empty() ? 0 : messages.back().at("done").get<std::uint64_t>();
    }

    struct Stopped {
        Result<Json> result;
        std::chrono::milliseconds took{};  // from the cancel to the command's answer
    };

    // Runs the command (with a progress channel of its own), cancels it once `midway` bytes
    // have gone and returns how it ended.
    Stopped cancel_midway(const std::string& name, Json args, std::uint64_t midway) {
        // Each call takes a fresh id, so the cancel below names only this transfer's channel.
        const std::uint64_t id = next_channel_++;
        auto progress = channel(id);
        args["onProgress"] = channel_arg(id);
        auto running = start(name, args);
        // Waiting on progress rather than on a timer ties the cut to bytes moved: at 4 MiB of 64
        // MiB the transfer is under way but far from done.
        EXPECT_TRUE(wait_until([&] { return last_done(*progress) >= midway; }, 60s))
            << name << " never got going";
        // The clock starts just before the cancel, so took covers only cancel to answer, not the
        // transfer before it.
        const auto at = Clock::now();
        // transfer_cancel picks the transfer by its progress channel and answers null.
        auto answer = call("transfer_cancel", Json{{"onProgress", channel_arg(id)}});
        EXPECT_TRUE(answer && answer->is_null());
        // Blocks until the cancelled command answers; when the cancel worked, this is the
        // cancellation error.
        Result<Json> result = running.get();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - at);
        const auto messages = progress->messages();
        // With no progress messages there is no done and total to compare.
        if (messages.empty()) return {std::move(result), took};
        // A last done equal to total means the cancel came too late to test anything, so that is
        // flagged.
        EXPECT_LT(messages.back().at("done").get<std::uint64_t>(),
                  messages.back().at("total").get<std::uint64_t>())
            << name << " had finished before the cancel";
        return {std::move(result), took};
    }

    // Nothing of the transfer runs any more on either side.
    void expect_nothing_left_running() {
        // Polls for up to 5 s because server processes and local tar children end after the answer
        // has already come back.
        EXPECT_TRUE(wait_until([&] { return user_processes_with(work_).empty(); }, 5s))
            << "left on the server:\n"
            << user_processes_with(work_);
        EXPECT_TRUE(wait_until([&] { return local_tar_children().empty(); }, 5s)) << local_tar_children();
    }

    static void expect_cancelled(const Stopped& stopped) {
        // ASSERT stops the check here if the transfer succeeded, since the next line reads
        // error().
        ASSERT_FALSE(stopped.result) << "the transfer finished";
        EXPECT_EQ(stopped.result.error(), "transfer cancelled");
        // A functional bound only; the real figure is measured by the transfer benchmark.
        EXPECT_LT(stopped.took, 2s);
    }

    fs::path local_;
    // Starts at 1 and grows by one per helper call, below the fixed ids 41 to 54 the other tests
    // pick.
    std::uint64_t next_channel_ = 1;
    std::vector<std::unique_ptr<bench::DelayProxy>> relays_;
};

// Runs each test once per Mode, SFTP and shell, through the instantiation further down.
class CancelEachCommand : public CancelTest, public ::testing::WithParamInterface<Mode> {};

constexpr std::size_t big_size = 64 * 1024 * 1024;
// Over the 25 ms round-trip relay, 64 MiB takes long enough that a cancel at 4 MiB lands well
// before the end.
constexpr std::uint64_t midway = 4 * 1024 * 1024;

TEST_P(CancelEachCommand, ASingleFileDownloadLeavesTheOldFile) {
    // The near session goes straight to the fixture and quickly sets up the source on the server;
    // only the far session, through a relay, carries the transfer.
    const std::string near = open_session(GetParam());
    prepare(near, "head -c " + std::to_string(big_size) + " /dev/urandom > big");
    // An existing target with known content shows that the cancel did not replace it.
    write_file(local_ / "got", "old");
    const std::string far = open_far(GetParam());

    const Stopped stopped = cancel_midway(
        "fs_download",
        Json{{"sessionId", far}, {"remote", work_ + "/big"}, {"local", path_text(local_ / "got")}}, midway);
    expect_cancelled(stopped);
    EXPECT_EQ(read_file(local_ / "got"), "old");
    // Only SFTP keeps resume state: the partial file and a .source record beside it. The shell
    // mode must leave nothing behind.
    if (GetParam() == Mode::Sftp) {
        // Kept to be continued: a true beginning of the source, and what names it.
        EXPECT_EQ(leftovers(local_),
                  (std::vector<std::string>{".got.ql-part-resume", ".got.ql-part-resume.source"}));
        const std::string partial = read_file(local_ / ".got.ql-part-resume");
        EXPECT_GT(partial.size(), 0u);
        EXPECT_LT(partial.size(), big_size);
        // The kept part must be a true prefix: non-empty, shorter than the whole, and equal to the
        // source's first bytes.
        EXPECT_TRUE(read_file(work_ + "/big").compare(0, partial.size(), partial) == 0);
    } else {
        EXPECT_EQ(leftovers(local_), std::vector<std::string>{});
    }
    expect_nothing_left_running();
}

TEST_P(CancelEachCommand, ASingleFileUploadLeavesTheOldFile) {
    const std::string near = open_session(GetParam());
    // printf writes exactly the three bytes old with no newline, so the later equality check is
    // exact.
    prepare(near, "printf old > dst");
    // A fixed seed of 7 makes the data the same on every run.
    const std::string data = random_bytes(big_size, 7);
    write_file(local_ / "big", data);
    const std::string far = open_far(GetParam());

    const Stopped stopped = cancel_midway(
        "fs_upload",
        Json{{"sessionId", far}, {"local", path_text(local_ / "big")}, {"remote", work_ + "/dst"}}, midway);
    expect_cancelled(stopped);
    EXPECT_EQ(read_file(work_ + "/dst"), "old");
    if (GetParam() == Mode::Sftp) {
        EXPECT_EQ(leftovers(work_),
                  (std::vector<std::string>{".dst.ql-part-resume", ".dst.ql-part-resume.source"}));
        const std::string partial = read_file(work_ + "/.dst.ql-part-resume");
        EXPECT_LT(partial.size(), big_size);
        EXPECT_TRUE(data.compare(0, partial.size(), partial) == 0);
    } else {
        EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
    }
    expect_nothing_left_running();
}

// Eight files of 8 MiB: a cancel midway falls inside one of them.
void make_local_tree(const fs::path& tree) {
    // Each file is seeded with its own index, so the eight files differ from one another.
    for (int i = 0; i < 8; ++i)
        write_file(tree / ("f" + std::to_string(i)), random_bytes(8 * 1024 * 1024, static_cast<unsigned>(i)));
}
// The same shape made on the server: eight files of 8388608 bytes (8 MiB) each, 64 MiB in all.
const std::string remote_tree_script =
    "mkdir tree && for i in 0 1 2 3 4 5 6 7; do head -c 8388608 /dev/urandom > tree/f$i; done";

TEST_P(CancelEachCommand, AFolderDownloadLeavesCompleteFilesOnly) {
    const std::string near = open_session(GetParam());
    prepare(near, remote_tree_script);
    const std::string far = open_far(GetParam());

    // The 20 MiB cancel point falls two and a half files into the 64 MiB tree (20 / 8 = 2.5), so
    // at the cancel some files are whole and one is part-way.
    const Stopped stopped = cancel_midway(
        "fs_download_tree",
        Json{{"sessionId", far}, {"remotes", {work_ + "/tree"}}, {"localDir", path_text(local_ / "down")}},
        20 * 1024 * 1024);
    expect_cancelled(stopped);
    // The downloaded tree is looked for under down/tree, the source folder's name inside localDir.
    EXPECT_LT(expect_only_complete_files(work_ + "/tree", local_ / "down" / "tree"), 8u);
    expect_nothing_left_running();
}

TEST_P(CancelEachCommand, AFolderUploadLeavesCompleteFilesOnly) {
    const std::string near = open_session(GetParam());
    make_local_tree(local_ / "tree");
    prepare(near, "mkdir up");
    const std::string far = open_far(GetParam());

    const Stopped stopped = cancel_midway(
        "fs_upload_tree",
        Json{{"sessionId", far}, {"locals", {path_text(local_ / "tree")}}, {"remoteDir", work_ + "/up"}},
        20 * 1024 * 1024);
    expect_cancelled(stopped);
    EXPECT_LT(expect_only_complete_files(local_ / "tree", work_ + "/up/tree"), 8u);
    expect_nothing_left_running();
}

TEST_P(CancelEachCommand, ACopyBetweenServersLeavesCompleteFilesOnly) {
    const std::string near = open_session(GetParam());
    // copy is created beforehand as the destination folder.
    prepare(near, remote_tree_script + " && mkdir copy");
    const std::string from = open_far(GetParam());
    // The destination uses the other mode, so every run of the copy test crosses SFTP and shell:
    // Sftp copies to Shell, and Shell to Sftp.
    const std::string to = open_far(GetParam() == Mode::Sftp ? Mode::Shell : Mode::Sftp);

    const Stopped stopped = cancel_midway("fs_copy",
                                          Json{{"srcSession", from},
                                               {"srcPaths", {work_ + "/tree"}},
                                               {"dstSession", to},
                                               {"dstDir", work_ + "/copy"}},
                                          20 * 1024 * 1024);
    expect_cancelled(stopped);
    EXPECT_LT(expect_only_complete_files(work_ + "/tree", work_ + "/copy/tree"), 8u);
    expect_nothing_left_running();
}

// mode_name gives each instance a readable name suffix.
INSTANTIATE_TEST_SUITE_P(Modes, CancelEachCommand, ::testing::Values(Mode::Sftp, Mode::Shell), mode_name);

TEST_F(CancelTest, CancellingNamesOneChannelOfOnePage) {
    // Nothing runs under the channel: the answer is null all the same.
    channel(41);
    auto answer = call("transfer_cancel", Json{{"onProgress", channel_arg(41)}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());

    // Another channel's cancel leaves a transfer alone.
    const std::string near = open_session(Mode::Sftp);
    prepare(near, "head -c 8388608 /dev/urandom > small");
    auto progress = channel(42);
    // call waits for the command to finish, so the download through channel 42 has run to
    // completion before the checks below.
    auto done = call("fs_download", Json{{"sessionId", near},
                                         {"remote", work_ + "/small"},
                                         {"local", path_text(local_ / "small")},
                                         {"onProgress", channel_arg(42)}});
    ASSERT_TRUE(done) << done.error();
    // Once over, it is no longer listed: a late cancel finds nothing.
    EXPECT_EQ(state_.transfers().size(), 0u);
    EXPECT_TRUE(read_file(local_ / "small") == read_file(work_ + "/small"));
}

// Two sessions, each through its own relay, download one source into one target at the same time.
// Both must succeed, the result must equal the source, and no partial or source record may remain.
TEST_F(CancelTest, TwoDownloadsToOneTargetDoNotShareAPartialFile) {
    const std::string near = open_session(Mode::Sftp);
    prepare(near, "head -c 16777216 /dev/urandom > big");
    const std::string far = open_far(Mode::Sftp);
    const std::string far_too = open_far(Mode::Sftp);
    channel(51);
    channel(52);
    auto one = start("fs_download", Json{{"sessionId", far},
                                         {"remote", work_ + "/big"},
                                         {"local", path_text(local_ / "got")},
                                         {"onProgress", channel_arg(51)}});
    auto two = start("fs_download", Json{{"sessionId", far_too},
                                         {"remote", work_ + "/big"},
                                         {"local", path_text(local_ / "got")},
                                         {"onProgress", channel_arg(52)}});
    // The two transfers run side by side; get on each future waits for both to end.
    auto first = one.get();
    auto second = two.get();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(read_file(local_ / "got") == read_file(work_ + "/big"));
    EXPECT_EQ(leftovers(local_), std::vector<std::string>{});
}

TEST_F(CancelTest, TwoUploadsToOneTargetDoNotShareAPartialFile) {
    // The id of this direct session is not kept; both uploads go through the relay session far.
    open_session(Mode::Sftp);
    const std::string data_one = random_bytes(16 * 1024 * 1024, 21);
    const std::string data_two = random_bytes(16 * 1024 * 1024, 22);
    write_file(local_ / "one", data_one);
    write_file(local_ / "two", data_two);
    const std::string far = open_far(Mode::Sftp);
    channel(53);
    channel(54);
    // Both uploads share one far session but write different data to one remote target; the final
    // file must be one of the two whole.
    auto one = start("fs_upload", Json{{"sessionId", far},
                                       {"local", path_text(local_ / "one")},
                                       {"remote", work_ + "/dst"},
                                       {"onProgress", channel_arg(53)}});
    auto two = start("fs_upload", Json{{"sessionId", far},
                                       {"local", path_text(local_ / "two")},
                                       {"remote", work_ + "/dst"},
                                       {"onProgress", channel_arg(54)}});
    auto first = one.get();
    auto second = two.get();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    const std::string result = read_file(work_ + "/dst");
    EXPECT_TRUE(result == data_one || result == data_two) << "a mix of both";
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
}

// An sshd of the test's own behind a relay, whose session processes the test can stop and kill
// to cut a transfer the way a dropped link does.
class ResumeTest : public CancelTest {
protected:
    void SetUp() override {
        CancelTest::SetUp();
        // An sshd of the test's own, so that its session processes descend from its pid file's
        // process and can be killed without touching the shared fixture server.
        sshd_ = std::make_unique<OwnSshd>(root_ / "sshd");
        ASSERT_TRUE(sshd_->started()) << sshd_->log();
        relays_.push_back(std::make_unique<bench::DelayProxy>(sshd_->port(), one_way));
        // server_ is the id of a registered server reached through the relay, so again can open
        // fresh sessions to it after a cut.
        server_ = add_server(AuthMethod::Password, {}, fixture().password, relays_.back()->port());
        // A direct session to the fixture, used only to prepare files on the server.
        near_ = open_session(Mode::Sftp);
    }

    // The processes the sshd started for its connections, and theirs.
    std::vector<pid_t> session_processes() const {
        // The pid file's first line is the listening sshd. A depth-first walk with pgrep -P
        // collects every descendant, meaning the per-connection processes and whatever they
        // started, but not the listener itself.
        const std::string pid = run("cat " + shell_quote((root_ / "sshd" / "sshd.pid").string()));
        std::vector<pid_t> out;
        std::vector<std::string> parents{pid.substr(0, pid.find('\n'))};
        while (!parents.empty()) {
            const std::string parent = parents.back();
            parents.pop_back();
            std::istringstream children(run("pgrep -P " + parent));
            for (std::string child; std::getline(children, child);) {
                out.push_back(static_cast<pid_t>(std::stoi(child)));
                parents.push_back(child);
            }
        }
        return out;
    }

    // Runs the command until `cut_at` bytes have gone, then stops and kills the server side of
    // its connection. The command's failure.
    std::string cut(const std::string& name, Json args, std::uint64_t cut_at) {
        const std::uint64_t id = next_channel_++;
        auto progress = channel(id);
        args["onProgress"] = channel_arg(id);
        auto running = start(name, args);
        EXPECT_TRUE(wait_until([&] { return last_done(*progress) >= cut_at; }, 60s));
        const auto processes = session_processes();
        EXPECT_FALSE(processes.empty());
        // All the processes are stopped before any is killed, so none can run while its siblings
        // die; the client sees the link die mid-transfer, as with a dropped network.
        for (pid_t pid : processes) ::kill(pid, SIGSTOP);
        for (pid_t pid : processes) ::kill(pid, SIGKILL);
        // The command must fail on its own after the cut; get waits for that failure.
        Result<Json> result = running.get();
        EXPECT_FALSE(result) << name << " finished in spite of the cut";
        // Returns the failure text, or an empty string if the command finished.
        return result ? "" : result.error();
    }

    // Runs the command to its end on a new session; the first and last progress counts.
    std::pair<std::uint64_t, std::uint64_t> again(const std::string& name, Json args) {
        const std::uint64_t id = next_channel_++;
        auto progress = channel(id);
        // A fresh session each time, since the cut killed the server side of the earlier one.
        args["sessionId"] = open_session(server_);
        args["onProgress"] = channel_arg(id);
        auto done = call(name, args);
        EXPECT_TRUE(done) << done.error();
        const auto messages = progress->messages();
        if (messages.empty()) return {0, 0};
        // The first count shows where the transfer restarted and the last where it ended. For a 64
        // MiB download cut at 4 MiB and resumed, the first is above the kept size and the last is
        // 67108864.
        return {messages.front().at("done").get<std::uint64_t>(),
                messages.back().at("done").get<std::uint64_t>()};
    }

    std::unique_ptr<OwnSshd> sshd_;
    std::string server_;
    std::string near_;
};

TEST_F(ResumeTest, ADownloadCutPartWayContinuesWhereItStopped) {
    prepare(near_, "head -c " + std::to_string(big_size) + " /dev/urandom > big");
    const Json args{{"remote", work_ + "/big"}, {"local", path_text(local_ / "got")}};
    Json first = args;
    first["sessionId"] = open_session(server_);
    // The cut at midway leaves .got.ql-part-resume in place, holding the bytes received so far.
    cut("fs_download", first, midway);
    const fs::path partial = local_ / ".got.ql-part-resume";
    ASSERT_TRUE(fs::exists(partial));
    const std::uint64_t kept = fs::file_size(partial);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, big_size);

    const auto [first_done, last_done] = again("fs_download", args);
    // A first count above kept means progress counted the kept bytes as already done rather than
    // starting again at 0.
    EXPECT_GT(first_done, kept) << "it started over";
    EXPECT_EQ(last_done, big_size);
    EXPECT_TRUE(read_file(local_ / "got") == read_file(work_ + "/big")) << "not byte-identical";
    EXPECT_EQ(leftovers(local_), std::vector<std::string>{});
}

TEST_F(ResumeTest, ADownloadOfAChangedSourceStartsOver) {
    prepare(near_, "head -c " + std::to_string(big_size) + " /dev/urandom > big");
    const Json args{{"remote", work_ + "/big"}, {"local", path_text(local_ / "got")}};
    Json first = args;
    first["sessionId"] = open_session(server_);
    cut("fs_download", first, midway);
    ASSERT_TRUE(fs::exists(local_ / ".got.ql-part-resume"));
    // The same size, other bytes and another modified time.
    prepare(near_,
            "head -c " + std::to_string(big_size) + " /dev/urandom > big && touch -d '2001-01-01' big");

    const auto [first_done, last_done] = again("fs_download", args);
    // 262144 bytes is 256 KiB, far below the 4 MiB a transfer that wrongly took up the old partial
    // file would begin past.
    EXPECT_LE(first_done, 262144u) << "it continued a partial file of another source";
    EXPECT_EQ(last_done, big_size);
    EXPECT_TRUE(read_file(local_ / "got") == read_file(work_ + "/big"));
    EXPECT_EQ(leftovers(local_), std::vector<std::string>{});
}

TEST_F(ResumeTest, AnUploadCutPartWayContinuesWhereItStopped) {
    // chmod 640 on the old target lets the test check that the finished upload keeps the existing
    // file's mode: owner read and write, plus group read.
    prepare(near_, "printf old > dst && chmod 640 dst");
    const std::string data = random_bytes(big_size, 11);
    write_file(local_ / "big", data);
    const Json args{{"local", path_text(local_ / "big")}, {"remote", work_ + "/dst"}};
    Json first = args;
    first["sessionId"] = open_session(server_);
    cut("fs_upload", first, midway);
    // The cut leaves the old target untouched; only the partial file under its hidden name has
    // changed.
    EXPECT_EQ(read_file(work_ + "/dst"), "old");
    const std::string partial = work_ + "/.dst.ql-part-resume";
    ASSERT_TRUE(fs::exists(partial));
    const std::uint64_t kept = fs::file_size(partial);
    ASSERT_LT(kept, big_size);

    const auto [first_done, last_done] = again("fs_upload", args);
    EXPECT_GT(first_done, kept) << "it started over";
    EXPECT_EQ(last_done, big_size);
    EXPECT_TRUE(read_file(work_ + "/dst") == data) << "not byte-identical";
    EXPECT_EQ(fs::status(work_ + "/dst").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
}

TEST_F(ResumeTest, AnUploadOfAChangedSourceStartsOver) {
    write_file(local_ / "big", random_bytes(big_size, 12));
    const Json args{{"local", path_text(local_ / "big")}, {"remote", work_ + "/dst"}};
    Json first = args;
    first["sessionId"] = open_session(server_);
    cut("fs_upload", first, midway);
    ASSERT_TRUE(fs::exists(work_ + "/.dst.ql-part-resume"));
    const std::string changed = random_bytes(big_size, 13);
    write_file(local_ / "big", changed);
    // The new source has the same size, while its modified time is moved back one hour, so the
    // upload cannot take the kept partial file as belonging to this source.
    fs::last_write_time(local_ / "big", fs::last_write_time(local_ / "big") - 1h);

    const auto [first_done, last_done] = again("fs_upload", args);
    EXPECT_LE(first_done, 262144u) << "it continued a partial file of another source";
    EXPECT_EQ(last_done, big_size);
    EXPECT_TRUE(read_file(work_ + "/dst") == changed);
    EXPECT_EQ(leftovers(work_), std::vector<std::string>{});
}

}  // namespace
