// Connections through jump hosts and local port forwards, against servers that only a jump host
// can reach: a network namespace of this test process holds a "gate" sshd on a veth address this
// computer can reach and an "inner" sshd and an HTTP server on the namespace's own loopback, which
// nothing outside the namespace can reach.
#include "ssh/connection.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>
#include <thread>

using namespace quillon;
using namespace quillon::testing;

namespace {

// Runs a shell line as root; true when it exits 0.
bool sh(const std::string& line) { return std::system(line.c_str()) == 0; }

// A process started with /bin/sh -c, ended (SIGTERM) and reaped with the object.
class Child {
public:
    // The child runs /bin/sh with "exec <command>", so the shell is replaced by the command and
    // pid_ names the command itself, which is what the destructor's SIGTERM must reach. If execl
    // returns, the child leaves with status 127 through _exit, so none of the parent's cleanup
    // runs a second time in the child.
    explicit Child(const std::string& command) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
            ::_exit(127);
        }
    }
    // The signal comes first because waitpid alone would block forever on a server that never
    // exits by itself; the wait then reaps the child so no zombie stays behind.
    ~Child() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // Copying is deleted because two copies would both signal and reap the same pid.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t pid_ = -1;
};

// The namespace, its veth link and its servers; made once for the test process.
class HiddenNetwork {
public:
    // The gate listens on this port both on its veth address, which this computer can reach, and
    // on the namespace's loopback, where the inner server's jump connections arrive.
    static constexpr std::uint16_t gate_port = 2201;
    static constexpr std::uint16_t inner_port = 2202;
    // The HTTP server is reachable only inside the namespace, so the forward tests can reach it
    // only through the inner server.
    static constexpr std::uint16_t http_port = 8080;

    // Names and addresses come from the process id, so separate test processes don't collide. For
    // pid 4660 the namespace is "qlj4660", the links are "qlj4660a" and "qlj4660b", and the subnet
    // is "10.213.52." because 4660 % 256 = 52. This computer's end gets .1 and the gate's end .2,
    // the two usable addresses of the /30.
    HiddenNetwork() {
        const int pid = ::getpid();
        name_ = "qlj" + std::to_string(pid);
        outer_link_ = name_ + "a";
        inner_link_ = name_ + "b";
        const std::string subnet = "10.213." + std::to_string(pid % 256) + ".";
        outer_address_ = subnet + "1";
        gate_address_ = subnet + "2";
        folder_ = fs::temp_directory_path() / ("ql-jumpnet-" + std::to_string(pid));
        // Leftovers from an earlier process with the same pid are removed before the www folder is
        // made.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "www");
        ready_ = sh("ip netns add " + name_) &&
                 sh("ip link add " + outer_link_ + " type veth peer name " + inner_link_) &&
                 sh("ip link set " + inner_link_ + " netns " + name_) &&
                 sh("ip addr add " + outer_address_ + "/30 dev " + outer_link_) &&
                 sh("ip link set " + outer_link_ + " up") &&
                 sh(in_namespace("ip addr add " + gate_address_ + "/30 dev " + inner_link_)) &&
                 sh(in_namespace("ip link set " + inner_link_ + " up")) &&
                 sh(in_namespace("ip link set lo up"));
        // Without the links the servers have nowhere to listen; the destructor still tries to
        // delete the link and the namespace and ignores their errors.
        if (!ready_) return;
        // The gate listens on the link and on the namespace's loopback; the inner server only there.
        start_sshd("gate", {gate_address_ + ":" + std::to_string(gate_port),
                            "127.0.0.1:" + std::to_string(gate_port)});
        start_sshd("inner", {"127.0.0.1:" + std::to_string(inner_port)});
        // A 307200-byte body that the forward test fetches and compares byte for byte.
        blob_ = random_bytes(300 * 1024, 23);
        write_file(folder_ / "www" / "blob", blob_);
        const fs::path http_log = folder_ / "http.log";
        // python3 -u writes its log unbuffered, so its "Serving HTTP" line reaches http.log while
        // the constructor is still waiting for it.
        children_.push_back(std::make_unique<Child>(in_namespace(
            "/usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory " + (folder_ / "www").string() +
            " " + std::to_string(http_port) + " >" + http_log.string() + " 2>&1")));
        // Each server counts as up once its start line shows in its log, with up to 30 s for each;
        // because of &&, a timeout skips the waits after it and leaves ready_ false.
        ready_ =
            wait_until([&] { return read_file(http_log).find("Serving HTTP") != std::string::npos; },
                       std::chrono::seconds(30)) &&
            wait_until(
                [&] { return read_file(folder_ / "gate.log").find("Server listening") != std::string::npos; },
                std::chrono::seconds(30)) &&
            wait_until(
                [&] {
                    return read_file(folder_ / "inner.log").find("Server listening") != std::string::npos;
                },
                std::chrono::seconds(30));
    }
    // The servers are ended first, while their namespace still exists. Deleting one veth end also
    // removes its peer, and stderr is discarded because setup may have failed before the link or
    // namespace existed.
    ~HiddenNetwork() {
        children_.clear();
        sh("ip link del " + outer_link_ + " 2>/dev/null");
        sh("ip netns del " + name_ + " 2>/dev/null");
        fs::remove_all(folder_);
    }

    bool ready() const { return ready_; }
    const std::string& gate_address() const { return gate_address_; }
    const std::string& blob() const { return blob_; }
    // Established TCP connections to `port` inside the namespace.
    int established_inside(std::uint16_t port) const {
        // ss -H prints no header, so each output line is one established connection whose local
        // port is `port`; counting newlines gives 0 when there are none or when ss fails.
        const std::string out = run(in_namespace(
            "ss -Htn state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null"));
        return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }

private:
    // For example, "ip link set lo up" becomes "ip netns exec qlj4660 ip link set lo up".
    std::string in_namespace(const std::string& command) const {
        return "ip netns exec " + name_ + " " + command;
    }

    // The fixture's SFTP server configuration with our own addresses.
    void start_sshd(const std::string& server, const std::vector<std::string>& listen) {
        // The fixture's Port, ListenAddress and PidFile lines are dropped and replaced by our own,
        // so each server listens only where asked and the two servers get separate pid files.
        std::ifstream in(fixture().fixture_dir + "/sshd/sftp/sshd_config");
        std::ofstream out(folder_ / (server + "_config"));
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Port ") || line.starts_with("ListenAddress ") ||
                line.starts_with("PidFile "))
                continue;
            out << line << "\n";
        }
        for (const std::string& address : listen) out << "ListenAddress " << address << "\n";
        out << "PidFile " << (folder_ / (server + ".pid")).string() << "\n";
        out.close();
        // sshd -D stays in the foreground, so the Child's pid is the daemon itself; -E sends its
        // log to "<server>.log", which the constructor watches for "Server listening".
        children_.push_back(std::make_unique<Child>(
            in_namespace("/usr/sbin/sshd -D -f " + (folder_ / (server + "_config")).string() + " -E " +
                         (folder_ / (server + ".log")).string())));
    }

    std::string name_, outer_link_, inner_link_, outer_address_, gate_address_;
    fs::path folder_;
    std::string blob_;
    // Stays false unless the whole setup chain and every start-up wait succeed.
    bool ready_ = false;
    // Each entry ends its server when it is destroyed; the destructor clears the vector before
    // removing the namespace.
    std::vector<std::unique_ptr<Child>> children_;
};

class JumpTest : public SshTest {
protected:
    // One namespace and one set of servers serve the whole suite; each test only saves its own
    // servers and makes its own connections.
    static void SetUpTestSuite() { network_ = new HiddenNetwork(); }
    static void TearDownTestSuite() {
        delete network_;
        network_ = nullptr;
    }
    void SetUp() override {
        SshTest::SetUp();
        // Stops the test at once when the shared network failed to come up, instead of letting it
        // time out against servers that aren't there.
        ASSERT_TRUE(network_->ready()) << "the namespace and its servers did not come up";
    }

    // Saves a server by password; returns its id.
    std::string save(const std::string& name, const std::string& host, std::uint16_t port,
                     std::optional<std::string> jump = {}, std::vector<PortForward> forwards = {}) {
        Server server{"", name, host, port, fixture().user, AuthMethod::Password, {}, jump, forwards};
        // When saving fails, the failure is recorded and "" is returned, so the test goes on and
        // fails later at the connect.
        auto saved = save_server(paths_, server, fixture().password);
        EXPECT_TRUE(saved) << saved.error();
        return saved ? saved->id : "";
    }
    // The fixture's SFTP server, reachable from here, serves as the first hop.
    std::string front() { return save("front", fixture().host, fixture().sftp_port); }
    // Without `jump` the gate is reached directly at its veth address; with one, from that jump
    // host.
    std::string gate(std::optional<std::string> jump = {}) {
        return save("gate", network_->gate_address(), HiddenNetwork::gate_port, jump);
    }
    std::string inner(const std::string& jump, std::vector<PortForward> forwards = {}) {
        return save("inner", "127.0.0.1", HiddenNetwork::inner_port, jump, forwards);
    }
    Result<Json> exec(const std::string& session, const std::string& cmd) {
        return call("ssh_exec", Json{{"sessionId", session}, {"cmd", cmd}});
    }
    // The server's end of the session as it sees it: "address port".
    std::string server_end(const std::string& session) {
        auto out = exec(session, "set -- $SSH_CONNECTION; echo $3 $4");
        return out ? out->get<std::string>() : out.error();
    }
    // A shell over the session echoes every byte value back unchanged, and a file goes up and
    // down again byte for byte.
    void check_shell_and_transfer(const std::string& session) {
        // Channel 1 collects the shell's onData output.
        auto output = channel(1);
        auto shell =
            call("shell_open",
                 Json{{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"onData", channel_arg(1)}});
        ASSERT_TRUE(shell) << shell.error();
        // Every byte from 1 to 255, written by the remote printf in octal, comes back as is: the
        // terminal is set raw first so nothing is translated.
        std::string octal;
        std::string expected;
        // Byte 0 is left out. For b = 10, escaped is "\012" (four characters and a NUL, within the
        // 8 bytes) and expected gets '\n'.
        for (int b = 1; b < 256; ++b) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", b);
            octal += escaped;
            expected += static_cast<char>(b);
        }
        // Each marker is printed by its own printf, so "BEGIN" directly followed by the bytes
        // appears only in the output and never in the echo of the typed line.
        const std::string line = "stty raw -echo; printf 'BEGIN'; printf '" + octal + "'; printf 'END'\n";
        ASSERT_TRUE(call("shell_write", Json{{"shellId", shell->get<std::string>()},
                                             {"data", std::vector<std::uint8_t>(line.begin(), line.end())}}));
        // The failure message reports only the length, since the output is raw bytes.
        ASSERT_TRUE(output->wait_text("BEGIN" + expected + "END", std::chrono::seconds(20)))
            << "the shell's output was " << output->text().size() << " bytes";
        (void)call("shell_close", Json{{"shellId", shell->get<std::string>()}});

        // 3 MiB + 17 = 3145745 bytes, an odd size that no power-of-two block size divides.
        const std::string data = random_bytes(3 * 1024 * 1024 + 17, 5);
        const fs::path source = root_ / "up.bin";
        const fs::path back = root_ / "down.bin";
        write_file(source, data);
        // The file is checked with read_file on this machine, so the server's home must be on this
        // machine's filesystem; the pid in the name keeps parallel runs apart.
        const std::string remote = fixture().home + "/jump-" + std::to_string(::getpid()) + ".bin";
        // The progress channels exist before the calls that name them.
        channel(2);
        channel(3);
        auto up = call("fs_upload", Json{{"sessionId", session},
                                         {"local", source.string()},
                                         {"remote", remote},
                                         {"onProgress", channel_arg(2)}});
        ASSERT_TRUE(up) << up.error();
        EXPECT_TRUE(read_file(remote) == data);
        auto down = call("fs_download", Json{{"sessionId", session},
                                             {"remote", remote},
                                             {"local", back.string()},
                                             {"onProgress", channel_arg(3)}});
        ASSERT_TRUE(down) << down.error();
        EXPECT_TRUE(read_file(back) == data);
        (void)exec(session, "rm -f " + shell_quote(remote));
    }

    static HiddenNetwork* network_;
};

HiddenNetwork* JumpTest::network_ = nullptr;

// Replaces the recorded key of `host_text` by another key of the same type.
void write_other_key(const fs::path& known_hosts, const std::string& host_text) {
    // A newly generated ed25519 key cannot match the server's key; cut keeps only its type and key
    // fields, and the temporary folder is removed.
    const std::string other =
        run("d=$(mktemp -d); ssh-keygen -q -t ed25519 -N '' -f $d/k >/dev/null; cut -d' ' -f1,2 $d/k.pub; rm "
            "-rf $d");
    fs::create_directories(known_hosts.parent_path());
    std::ofstream(known_hosts, std::ios::app) << host_text << " " << other;
}

}  // namespace

// Only once the direct attempt has failed does the session through the gate prove that the jump
// host was used.
TEST_F(JumpTest, TheInnerServerIsReachableOnlyThroughAJumpHost) {
    auto direct = connect(save("inner", "127.0.0.1", HiddenNetwork::inner_port));
    ASSERT_FALSE(direct) << "something outside the namespace answers on the inner server's port";

    const std::string session = connect(inner(gate())).value().get<std::string>();
    EXPECT_EQ(server_end(session), "127.0.0.1 " + std::to_string(HiddenNetwork::inner_port) + "\n");
    check_shell_and_transfer(session);
}

TEST_F(JumpTest, TwoHopsCarryAShellAndATransferByteForByte) {
    // The gate is saved with front as its jump host, so the target is reached as front, then gate,
    // then inner.
    const std::string gate_id = gate(front());
    const std::string session = connect(inner(gate_id)).value().get<std::string>();
    EXPECT_EQ(server_end(session), "127.0.0.1 " + std::to_string(HiddenNetwork::inner_port) + "\n");
    // The gate was reached through the front server, not from here.
    const auto known = read_file(known_hosts());
    // Non-default ports are written as "[host]:port" in known_hosts, so this checks that each
    // hop's key was recorded.
    EXPECT_NE(known.find("[" + network_->gate_address() + "]:2201"), std::string::npos);
    EXPECT_NE(known.find("[127.0.0.1]:2202"), std::string::npos);
    check_shell_and_transfer(session);
}

TEST_F(JumpTest, AChangedHostKeyOnAnyHopIsRefusedAndNamed) {
    struct Case {
        std::string changed;  // whose recorded key is another
        std::string host_text;
        std::string error_start;
    };
    const std::string gate_text = "[" + network_->gate_address() + "]:2201";
    // A refusal on a hop carries the prefix "jump host <name>: ", while the target's own refusal
    // has none.
    const std::vector<Case> cases = {
        {"gate", gate_text, "jump host gate: HOST KEY CHANGED for " + network_->gate_address() + ":2201"},
        {"inner", "[127.0.0.1]:2202", "HOST KEY CHANGED for 127.0.0.1:2202"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changed);
        // A fresh known_hosts holds only the wrong key written next, so each case changes only one
        // hop.
        fs::remove(known_hosts());
        write_other_key(known_hosts(), c.host_text);
        // The baseline allows for connections that earlier tests are still closing; the check
        // below is that the refusal adds none.
        const int before = network_->established_inside(HiddenNetwork::inner_port);
        auto refused = connect(inner(gate(front())));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with(c.error_start)) << refused.error();
        EXPECT_EQ(state_.session_ids().size(), 0u);
        // Nothing stays open behind the refusal.
        EXPECT_TRUE(wait_until([&] { return network_->established_inside(HiddenNetwork::gate_port) == 0; }));
        EXPECT_LE(network_->established_inside(HiddenNetwork::inner_port), before);
    }
}

TEST_F(JumpTest, AnUnreachableHopIsNamed) {
    struct Case {
        std::string what;
        // Called inside the loop, so each case saves its servers just before it connects.
        std::function<std::string()> make;  // the target's id
        std::regex error;
    };
    // The cases are: nothing listening on the first hop; port 2299 unanswered at the gate's
    // address as seen from front; and port 2298 unanswered on the gate's loopback.
    const std::vector<Case> cases = {
        {"first hop down", [&] { return inner(save("bastion", fixture().host, fixture().closed_port)); },
         std::regex("^jump host bastion: .*refused.*", std::regex::icase)},
        {"second hop not reachable from the first",
         [&] { return inner(save("gate", network_->gate_address(), 2299, front())); },
         std::regex("^jump host gate: cannot be reached through jump host front "
                    "\\(10\\.213\\.[0-9]+\\.2:2299\\): .+")},
        {"target not reachable from the last hop", [&] { return save("nowhere", "127.0.0.1", 2298, gate()); },
         std::regex("^nowhere cannot be reached through jump host gate \\(127\\.0\\.0\\.1:2298\\): .+")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto refused = connect(c.make());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(std::regex_match(refused.error(), c.error)) << refused.error();
    }
}

TEST_F(JumpTest, AJumpHostLoopOrAMissingJumpHostIsRefused) {
    // a → b → a, and one that names itself.
    Server a{"", "alpha", fixture().host, fixture().sftp_port, fixture().user, AuthMethod::Password, {}};
    // The loop takes two saves, because beta needs alpha's id before alpha can name beta.
    auto saved_a = save_server(paths_, a, fixture().password).value();
    const std::string b = save("beta", fixture().host, fixture().sftp_port, saved_a.id);
    saved_a.jump_host = b;
    ASSERT_TRUE(save_server(paths_, saved_a, fixture().password));
    const std::string self = save("selfish", fixture().host, fixture().sftp_port);
    Server selfish = find_server(paths_, self).value();
    selfish.jump_host = self;
    ASSERT_TRUE(save_server(paths_, selfish, fixture().password));
    // "gone-id" matches no saved server.
    const std::string orphan = save("orphan", fixture().host, fixture().sftp_port, std::string("gone-id"));

    EXPECT_EQ(connect(saved_a.id).error(), "the jump hosts form a loop: alpha → beta → alpha");
    EXPECT_EQ(connect(self).error(), "the jump hosts form a loop: selfish → selfish");
    EXPECT_EQ(connect(orphan).error(), "the jump host of orphan is not in the server list (gone-id)");
    EXPECT_TRUE(state_.session_ids().empty());
}

TEST_F(JumpTest, ClosingTheTargetClosesItsJumpSessions) {
    const std::string gate_id = gate();
    const std::string target = inner(gate_id);
    const std::string first = connect(target).value().get<std::string>();
    const std::string second = connect(target).value().get<std::string>();
    // Each target session has its jump connection of its own.
    EXPECT_TRUE(wait_until([&] { return network_->established_inside(HiddenNetwork::gate_port) == 2; }));
    ASSERT_TRUE(call("ssh_disconnect", Json{{"sessionId", first}}));
    EXPECT_TRUE(wait_until([&] { return network_->established_inside(HiddenNetwork::gate_port) == 1; }));
    // The other target and its jump session still work.
    EXPECT_EQ(server_end(second), "127.0.0.1 2202\n");
    ASSERT_TRUE(call("ssh_disconnect", Json{{"sessionId", second}}));
    EXPECT_TRUE(wait_until([&] { return network_->established_inside(HiddenNetwork::gate_port) == 0; }));
    // Both the gate and the inner server must end with no connections left from these sessions.
    EXPECT_TRUE(wait_until([&] { return network_->established_inside(HiddenNetwork::inner_port) == 0; }));
}

namespace {

// One HTTP/1.0 GET of `path` on 127.0.0.1:`port`: the body, or why there is none.
std::string http_get(std::uint16_t port, const std::string& path) {
    // The socket is made before the timeout is set, so every later recv is bounded by 30 s.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A response that never ends fails the test instead of hanging it.
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This exact text is what port_accepts looks for.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "connect failed";
    }
    // HTTP/1.0 has the server close the connection after the response, so reading until recv
    // returns 0 yields the whole body.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: x\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buffer[16384];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, n);
    ::close(fd);
    // A negative n means recv failed, for example when the 30 s receive timeout ran out.
    if (n < 0) return "no end of the response within 30 s";
    const auto body = response.find("\r\n\r\n");
    // The body starts after the blank line that ends the headers, 4 bytes after its start.
    return body == std::string::npos ? "no response: " + response : response.substr(body + 4);
}

// Any answer, even an error, shows something is listening on the port.
bool port_accepts(std::uint16_t port) { return http_get(port, "/") != "connect failed"; }

}  // namespace

TEST_F(JumpTest, AForwardServesFiftyConcurrentRequestsByteForByte) {
    const std::uint16_t local = free_port();
    // A port already taken is reported; the forward after it opens all the same.
    SilentListener taken(0);
    // taken's port is already occupied, so the first forward cannot bind; it comes first to show
    // that its failure doesn't stop the second.
    const std::vector<PortForward> forwards = {{taken.port(), "127.0.0.1", HiddenNetwork::http_port},
                                               {local, "127.0.0.1", HiddenNetwork::http_port}};
    const std::string session = connect(inner(gate(), forwards)).value().get<std::string>();

    auto states = call("ssh_forwards", Json{{"sessionId", session}});
    ASSERT_TRUE(states) << states.error();
    // The states come back in the order the forwards were saved.
    ASSERT_EQ(states->size(), 2u);
    EXPECT_EQ((*states)[0]["localPort"], taken.port());
    EXPECT_EQ((*states)[0]["error"],
              "127.0.0.1:" + std::to_string(taken.port()) + ": Address already in use");
    EXPECT_EQ((*states)[1],
              (Json{{"localPort", local}, {"host", "127.0.0.1"}, {"port", 8080}, {"error", nullptr}}));

    // Each thread writes only its own element of bodies, so no lock is needed; all are joined
    // before any is read.
    std::vector<std::string> bodies(50);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        clients.emplace_back([&, i] { bodies[i] = http_get(local, "/blob"); });
    }
    for (auto& client : clients) client.join();
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // The sizes are compared first, so a short or long body gives a readable failure instead
        // of one huge diff.
        EXPECT_EQ(bodies[i].size(), network_->blob().size()) << "request " << i;
        EXPECT_TRUE(bodies[i] == network_->blob()) << "request " << i;
    }

    ASSERT_TRUE(call("ssh_disconnect", Json{{"sessionId", session}}));
    // Once the session is gone, the local port must refuse connections.
    EXPECT_FALSE(port_accepts(local)) << "the forward outlived its session";
}

TEST_F(JumpTest, TheStatusOfAServerBehindJumpHostsIsProbedThroughThem) {
    // Through two hops: online, and the probe's command ran without an error.
    auto status = call("server_status", Json{{"id", inner(gate(front()))}});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["online"], true);
    EXPECT_FALSE(status->contains("error")) << status->dump();
    // The status probe must leave no connection open at the gate.
    EXPECT_TRUE(wait_until([&] { return network_->established_inside(HiddenNetwork::gate_port) == 0; }));

    // A jump host that is down: offline by its first hop.
    auto down =
        call("server_status", Json{{"id", inner(save("bastion", fixture().host, fixture().closed_port))}});
    ASSERT_TRUE(down) << down.error();
    // A closed first hop makes the target count as offline, not as an error of the call.
    EXPECT_EQ((*down)["online"], false);
}
