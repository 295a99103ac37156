// ssh_connect / ssh_disconnect through the command table against the fixture's OpenSSH servers.
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "core/events.h"
#include "core/task_pool.h"
#include "platform/cpu_features.h"
#include "support/fixture.h"
#include "support/ssh_harness.h"
#include "servers/catalogue.h"
#include "ssh/connection.h"
#include "ssh/known_hosts.h"
#include "ssh/sftp_client.h"
#include "ssh/shell.h"
#include "servers/connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillon;
using namespace quillon::testing;
namespace fs = std::filesystem;

TEST_F(SshTest, AuthenticatesByTheRecordsMethodOnly) {
    const auto& f = fixture();
    // The key is copied under the test home, so the "~/.ssh/id_test" case passes only if a leading
    // tilde is expanded to that home.
    fs::create_directories(paths_.home / ".ssh");
    fs::copy_file(f.key_ed25519, paths_.home / ".ssh" / "id_test");
    struct Case {
        std::string what;
        AuthMethod auth;
        std::optional<std::string> key_path;
        std::optional<std::string> password;
        std::string error;  // empty: connects
    };
    // The passphrase case shows that a key record's saved password serves as the key's passphrase.
    // The last case shows that password is ignored when the key needs none.
    const std::vector<Case> cases = {
        {"password", AuthMethod::Password, {}, f.password, ""},
        {"ed25519 key", AuthMethod::Key, f.key_ed25519, {}, ""},
        {"rsa key", AuthMethod::Key, f.key_rsa, {}, ""},
        {"rsa PEM key", AuthMethod::Key, f.key_rsa_pem, {}, ""},
        {"ecdsa key", AuthMethod::Key, f.key_ecdsa, {}, ""},
        {"encrypted key, passphrase saved as password", AuthMethod::Key, f.key_encrypted, f.key_passphrase,
         ""},
        {"home-relative key", AuthMethod::Key, "~/.ssh/id_test", {}, ""},
        {"wrong password", AuthMethod::Password, {}, "not-the-password", "authentication failed"},
        {"no saved password", AuthMethod::Password, {}, {}, "no password saved for this server"},
        {"empty key path", AuthMethod::Key, "", {}, "key path is empty"},
        {"unauthorised key", AuthMethod::Key, f.key_unauthorized, {}, "authentication failed"},
        {"key password saved for a password-less key is ignored", AuthMethod::Key, f.key_ed25519, "unused",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case saves a fresh server record. A successful connect yields a session id, which
        // the app state must then know.
        auto result = connect(add_server(c.auth, c.key_path, c.password));
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_TRUE(state_.lookup_session(result->get<std::string>()));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST_F(SshTest, KeyFilesThatCannotBeLoadedNameTheStoredPath) {
    const auto& f = fixture();
    write_file(paths_.home / "not-a-key", "hello\n");
    // Four ways a key path fails: an encrypted key with no passphrase saved, backslashes that are
    // not read as a home path, a file that does not exist, and a file that is not a key.
    const std::vector<std::string> unusable = {f.key_encrypted, "~\\.ssh\\id_test", "~/missing-key",
                                               (paths_.home / "not-a-key").string()};
    for (const std::string& key_path : unusable) {
        auto result = connect(add_server(AuthMethod::Key, key_path));
        ASSERT_FALSE(result) << key_path;
        // The message quotes the path as stored, tilde included, and gives the reason after ": ".
        EXPECT_TRUE(result.error().starts_with("cannot load key " + key_path + ": ")) << result.error();
    }
}

TEST_F(SshTest, AgentKeysAreTriedInOrderUntilOneIsAccepted) {
    const auto& f = fixture();
    // The fixture's agent holds an unauthorised key first, then an authorised one.
    EXPECT_TRUE(connect(add_server(AuthMethod::Agent)));

    // A private agent on its own socket. The sed keeps only the agent's pid from its shell output
    // so the agent can be killed later.
    const fs::path socket = root_ / "agent.sock";
    const fs::path spare = root_ / "spare_key";
    run("ssh-keygen -q -t ed25519 -N '' -f " + spare.string());
    const std::string pid =
        run("ssh-agent -a " + socket.string() + " -s | sed -n 's/SSH_AGENT_PID=\\([0-9]*\\);.*/\\1/p'");
    ASSERT_FALSE(pid.empty());
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    // With SSH_AUTH_SOCK pointing at the new, empty agent, there is no key to offer, and connect
    // reports plain authentication failure.
    const std::string id = add_server(AuthMethod::Agent);
    auto empty = connect(id);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "authentication failed");

    // Two keys the server refuses, the unauthorised one and the fresh spare, precede the accepted
    // ECDSA key. Success shows connect moves past each refusal to the third key.
    run("SSH_AUTH_SOCK=" + socket.string() + " ssh-add -q " + f.key_unauthorized + " " + spare.string() +
        " " + f.key_ecdsa + " 2>&1");
    const std::string listed = run("SSH_AUTH_SOCK=" + socket.string() + " ssh-add -l");
    // ssh-add -l prints one line per loaded key, so three lines confirm that all three adds took.
    ASSERT_EQ(std::count(listed.begin(), listed.end(), '\n'), 3) << listed;
    auto third = connect(id);
    EXPECT_TRUE(third) << third.error();
    run("kill " + pid);

    ::setenv("SSH_AUTH_SOCK", (root_ / "no-agent.sock").c_str(), 1);
    // A socket path with no agent behind it is reported with the "ssh-agent: " prefix, not as an
    // authentication failure.
    auto unreachable = connect(id);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().starts_with("ssh-agent: ")) << unreachable.error();
}

TEST_F(SshTest, FirstContactLearnsTheKeyAndLaterContactsMatchIt) {
    const auto& f = fixture();
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    ASSERT_TRUE(connect(id));
    const std::string learned = read_file(known_hosts());
    const std::string prefix = "\n[127.0.0.1]:" + std::to_string(f.sftp_port) + " ";
    ASSERT_TRUE(learned.starts_with(prefix)) << learned;
    EXPECT_TRUE(learned.ends_with("\n"));
    // Two line feeds, the one before the entry and the one ending it, mean exactly one key was
    // written.
    EXPECT_EQ(std::count(learned.begin(), learned.end(), '\n'), 2);

    ASSERT_TRUE(connect(id));
    // The second connect matches the stored key and must leave the file byte for byte as it was.
    EXPECT_EQ(read_file(known_hosts()), learned) << "a known key is not appended again";
}

TEST_F(SshTest, KnownHostsRulesOnTheRealServer) {
    const auto& f = fixture();
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    const std::string host_text = "[127.0.0.1]:" + std::to_string(f.sftp_port);
    // The server's own keys, as `ssh-keyscan` would print them.
    const std::string scanned =
        run("ssh-keyscan -p " + std::to_string(f.sftp_port) + " -t ed25519 127.0.0.1 2>/dev/null");
    ASSERT_FALSE(scanned.empty());
    // Keeps the first line and drops its host field, leaving "type blob" of the server's real
    // Ed25519 key.
    const std::string ed25519_line = scanned.substr(0, scanned.find('\n'));
    const std::string ed25519_key = ed25519_line.substr(ed25519_line.find(' ') + 1);
    std::ifstream client_pub(f.key_ed25519 + ".pub");
    // The client's own Ed25519 public key gives a key of the right type that is not the server's.
    std::string other_type, other_blob;
    client_pub >> other_type >> other_blob;

    // A missing final line feed is added before the learned entry.
    write_file(known_hosts(), "# my hosts");
    // The file ends in "# my hosts" without a line feed, so one must be added for the learned
    // entry to start its own line.
    ASSERT_TRUE(connect(id));
    EXPECT_TRUE(read_file(known_hosts()).starts_with("# my hosts\n" + host_text + " ssh-ed25519 "));

    // A different key of the same algorithm is refused, naming the first such line.
    write_file(known_hosts(), "# one\n\n" + host_text + " ssh-ed25519 " + other_blob + "\n" + host_text +
                                  " " + ed25519_key + "\n");
    auto changed = connect(id);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "HOST KEY CHANGED for 127.0.0.1:" + std::to_string(f.sftp_port) +
                                   " (see ~/.ssh/known_hosts line 3). Possible man-in-the-middle attack; "
                                   "remove the old entry if the change is expected.");
    const std::string after_refusal = read_file(known_hosts());
    // Still four line feeds: the new key was not appended beside the old one.
    EXPECT_EQ(std::count(after_refusal.begin(), after_refusal.end(), '\n'), 4)
        << "nothing is written on a refusal";

    // A wildcard pattern applies to the host: another key under it is a changed key.
    write_file(known_hosts(),
               "[127.0.0.*]:" + std::to_string(f.sftp_port) + " ssh-ed25519 " + other_blob + "\n");
    auto wildcard = connect(id);
    ASSERT_FALSE(wildcard);
    EXPECT_TRUE(wildcard.error().starts_with("HOST KEY CHANGED for ")) << wildcard.error();

    // Unreadable or not UTF-8: refused, nothing written.
    write_file(known_hosts(), "\xff\xfe\n");
    // Bytes that are not valid UTF-8 stop the connect with a known_hosts error, and the file keeps
    // its exact content.
    auto invalid = connect(id);
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("known_hosts error: ")) << invalid.error();
    EXPECT_EQ(read_file(known_hosts()), "\xff\xfe\n");
    fs::remove(known_hosts());
    // A directory in place of the file cannot be read, which is also a known_hosts error rather
    // than a first contact.
    fs::create_directories(known_hosts());
    auto unreadable = connect(id);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("known_hosts error: ")) << unreadable.error();
}

namespace {

// The "type key" fields of a public key file.
std::string public_key_fields(const std::string& pub_file) {
    // Reads the first two whitespace-separated words. If the file cannot be opened both stay empty
    // and the result is a lone space.
    std::ifstream in(pub_file);
    std::string type, blob;
    in >> type >> blob;
    return type + " " + blob;
}

std::string server_public_key(const std::string& type) {
    // The host public key of the given type from the fixture's sshd/sftp directory, as "type blob"
    // ready to follow a host field.
    return public_key_fields(fixture().fixture_dir + "/sshd/sftp/ssh_host_" + type + "_key.pub");
}

}  // namespace

// The key types known_hosts records for a server are offered first: a server that has one of
// them is checked against it, never learned anew under another type.
TEST_F(SshTest, RecordedKeyTypesAreOfferedFirst) {
    const auto& f = fixture();
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    const std::string host_text = "[127.0.0.1]:" + std::to_string(f.sftp_port);
    struct Case {
        std::string recorded;
        std::string algorithm;  // the key the session holds; empty: refused as changed
    };
    // The first two cases record one of the server's real keys. The third records the client's
    // ECDSA key, which the server's ECDSA host key cannot match.
    const std::vector<Case> cases = {
        {server_public_key("ecdsa"), "ecdsa-sha2-nistp256"},
        {server_public_key("rsa"), "ssh-rsa"},
        {public_key_fields(f.key_ecdsa + ".pub"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        const std::string text = host_text + " " + c.recorded + "\n";
        write_file(known_hosts(), text);
        auto connected = connect(id);
        // Checked before success or failure, because in every case the file must stay as written:
        // nothing is learned under a second type.
        EXPECT_EQ(read_file(known_hosts()), text) << "nothing is learned";
        if (c.algorithm.empty()) {
            ASSERT_FALSE(connected);
            EXPECT_EQ(connected.error(), "HOST KEY CHANGED for 127.0.0.1:" + std::to_string(f.sftp_port) +
                                             " (see ~/.ssh/known_hosts line 1). Possible man-in-the-middle "
                                             "attack; remove the old entry if the change is expected.");
            continue;
        }
        ASSERT_TRUE(connected) << connected.error();
        auto session = state_.lookup_session(connected->get<std::string>());
        ASSERT_TRUE(session);
        // The session's host key has the recorded algorithm, showing that type was asked for
        // first.
        EXPECT_EQ(key_algorithm((*session)->connection->host_key()), c.algorithm);
    }
}

// A recorded Ed25519 host meets a server that offers only ECDSA: refused before the password
// is sent, and nothing is appended.
TEST_F(SshTest, AServerOfferingNoneOfTheRecordedTypesIsRefusedBeforeAuthentication) {
    const auto& f = fixture();
    // A server of its own that offers only ECDSA host keys, while the known_hosts entry holds an
    // Ed25519 key for it.
    OwnSshd sshd(root_ / "sshd", {"HostKeyAlgorithms=ecdsa-sha2-nistp256"});
    ASSERT_TRUE(sshd.started()) << sshd.log();
    const std::string port = std::to_string(sshd.port());
    const std::string recorded = "# hosts\n[127.0.0.1]:" + port + " " + server_public_key("ed25519") + "\n";
    write_file(known_hosts(), recorded);

    auto refused = connect(add_server(AuthMethod::Password, {}, f.password, sshd.port()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "HOST KEY CHANGED for 127.0.0.1:" + port +
                  " (see ~/.ssh/known_hosts line 2): known_hosts has ssh-ed25519 for it, the "
                  "server offers ecdsa-sha2-nistp256 instead. Possible man-in-the-middle "
                  "attack; remove the old entry if the change is expected.");
    EXPECT_EQ(read_file(known_hosts()), recorded) << "nothing is appended";
    // The server saw the connection end before any authentication.
    EXPECT_TRUE(wait_until([&] { return sshd.log().find("[preauth]") != std::string::npos; })) << sshd.log();
    // The server log never mentions a password, so none was offered before the refusal.
    EXPECT_EQ(sshd.log().find("password"), std::string::npos) << sshd.log();
}

// Which known_hosts lines pin the fixture's server, against ssh itself: ssh with strict
// checking accepts the server exactly when our connect matches a recorded key (connects and
// writes nothing).
TEST_F(SshTest, KnownHostsAreReadAsSshReadsThem) {
    const auto& f = fixture();
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    const std::string port = std::to_string(f.sftp_port);
    const std::string own = server_public_key("ed25519");
    const std::string other = public_key_fields(f.key_ed25519 + ".pub");
    // The same key with every space turned into a tab, for the case on runs of blanks.
    std::string tabbed = own;
    std::replace(tabbed.begin(), tabbed.end(), ' ', '\t');
    struct Case {
        std::string what;
        std::string file;
        std::string ours;  // "match", "learned" or how our refusal begins
    };
    // In the negation and cert-authority cases no line pins the host, so its key counts as unknown
    // and is learned. A @revoked line for any host overrides the matching pin above it.
    const std::vector<Case> cases = {
        {"wildcard pin", "[127.0.0.*]:" + port + " " + own + "\n", "match"},
        {"question mark pin", "[127.0.0.?]:" + port + "," + "[127.0.0.*]:" + port + " " + own + "\n",
         "match"},
        {"another key under a wildcard", "[127.0.0.*]:" + port + " " + other + "\n", "HOST KEY CHANGED for "},
        {"negation excludes the line", "[127.0.0.*]:" + port + ",![127.0.0.1]:" + port + " " + other + "\n",
         "learned"},
        {"tabs and runs of blanks", "  [127.0.0.1]:" + port + "\t \t" + tabbed + "\t comment\n", "match"},
        {"revoked", "[127.0.0.1]:" + port + " " + own + "\n@revoked * " + own + "\n",
         "HOST KEY REVOKED for "},
        {"certificate authority only", "@cert-authority [127.0.0.1]:" + port + " " + own + "\n", "learned"},
        {"only another type, not the server's",
         "[127.0.0.1]:" + port + " " + public_key_fields(f.key_ecdsa + ".pub") + "\n",
         "HOST KEY CHANGED for "},
    };
    const fs::path ssh_hosts = root_ / "ssh_known_hosts";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(ssh_hosts, c.file);
        // ssh reads only this file, uses no config or agent, and cannot prompt. It prints
        // "accepted" only when the pinned host key and the client's Ed25519 key are both accepted.
        const bool ssh_accepts =
            run("ssh -F /dev/null -o StrictHostKeyChecking=yes -o UpdateHostKeys=no -o BatchMode=yes "
                "-o IdentitiesOnly=yes -o IdentityAgent=none -o GlobalKnownHostsFile=/dev/null "
                "-o UserKnownHostsFile=" +
                ssh_hosts.string() + " -i " + f.key_ed25519 + " -p " + port + " " + f.user +
                "@127.0.0.1 echo accepted 2>/dev/null") == "accepted\n";

        // The same text goes into our known_hosts, so both clients judge identical lines.
        write_file(known_hosts(), c.file);
        auto connected = connect(id);
        const bool unchanged = read_file(known_hosts()) == c.file;
        if (c.ours == "match" || c.ours == "learned") {
            ASSERT_TRUE(connected) << connected.error();
            EXPECT_EQ(unchanged, c.ours == "match");
        } else {
            ASSERT_FALSE(connected);
            EXPECT_TRUE(connected.error().starts_with(c.ours)) << connected.error();
            EXPECT_TRUE(unchanged);
        }
        // In every case ssh's verdict must equal a strict match on our side: connected and nothing
        // written.
        EXPECT_EQ(ssh_accepts, connected && unchanged) << "ssh " << (ssh_accepts ? "accepts" : "refuses");
    }
}

TEST_F(SshTest, HashedEntriesMatch) {
    const auto& f = fixture();
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    // The first connect learns the key in plain form, giving ssh-keygen an entry to hash.
    ASSERT_TRUE(connect(id));
    // ssh-keygen -H rewrites the learned entry in hashed form.
    run("ssh-keygen -H -f " + known_hosts().string() + " >/dev/null 2>&1");
    const std::string hashed = read_file(known_hosts());
    // "|1|" marks a hashed host field. Without it the rewrite did not happen and the second
    // connect would prove nothing.
    ASSERT_NE(hashed.find("|1|"), std::string::npos) << hashed;
    ASSERT_TRUE(connect(id));
    // A hashed host field matches too: the connect succeeds and appends no plain duplicate.
    EXPECT_EQ(read_file(known_hosts()), hashed);
}

TEST_F(SshTest, SilentAndClosedPorts) {
    const auto& f = fixture();
    const std::string closed = add_server(AuthMethod::Password, {}, f.password, f.closed_port);
    // A closed port answers at once with a reset, so the failure must arrive within two seconds
    // rather than after a timeout.
    const auto started = std::chrono::steady_clock::now();
    auto refused = connect(closed);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Connection refused");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    const std::string silent = add_server(AuthMethod::Password, {}, f.password, f.silent_port);
    const auto silent_start = std::chrono::steady_clock::now();
    // The silent port never answers, so connect waits out its own limit. The bounds below hold
    // that wait between 14.9 and 17 s, and the error names the host and port.
    auto timed_out = connect(silent);
    const auto waited = std::chrono::steady_clock::now() - silent_start;
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "connection to 127.0.0.1:" + std::to_string(f.silent_port) + " timed out");
    EXPECT_GE(waited, std::chrono::milliseconds(14'900));
    EXPECT_LT(waited, std::chrono::seconds(17));
}

TEST_F(SshTest, SessionsHaveAnSftpClientOnlyWhereTheServerOffersIt) {
    const auto& f = fixture();
    auto with = connect(add_server(AuthMethod::Password, {}, f.password, f.sftp_port));
    auto without = connect(add_server(AuthMethod::Password, {}, f.password, f.shell_port));
    ASSERT_TRUE(with) << with.error();
    ASSERT_TRUE(without) << without.error();
    auto sftp_session = state_.lookup_session(with->get<std::string>());
    auto shell_session = state_.lookup_session(without->get<std::string>());
    ASSERT_TRUE(sftp_session && shell_session);
    ASSERT_NE((*sftp_session)->sftp, nullptr);
    // The client keeps the SFTP protocol version the server answered with; OpenSSH's server speaks
    // version 3.
    EXPECT_EQ((*sftp_session)->sftp->server_version(), 3u);
    EXPECT_EQ((*shell_session)->sftp, nullptr);
}

TEST_F(SshTest, ConnectsAreIndependentAndDisconnectIsIdempotent) {
    const auto& f = fixture();
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    auto first = connect(id);
    auto second = connect(id);
    ASSERT_TRUE(first && second);
    // Two connects to one record give two session ids and, below, two separate connections.
    EXPECT_NE(*first, *second);
    auto a = state_.lookup_session(first->get<std::string>());
    auto b = state_.lookup_session(second->get<std::string>());
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->connection, (*b)->connection);
    EXPECT_EQ((*a)->server_id, id);

    // Held here so the connection can still be asked whether it is alive after disconnect has
    // removed the session.
    std::shared_ptr<Connection> connection = (*a)->connection;
    // Both disconnects must succeed with null, although the second finds no session.
    for (int i = 0; i < 2; ++i) {
        auto done = call("ssh_disconnect", Json{{"sessionId", *first}});
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->is_null());
    }
    EXPECT_FALSE(connection->alive());
    EXPECT_EQ(state_.lookup_session(first->get<std::string>()).error(), "session not found (disconnected?)");
    // Only the disconnected session's connection closes; the other connection from the same record
    // stays up.
    EXPECT_TRUE((*b)->connection->alive());
    auto unknown = call("ssh_disconnect", Json{{"sessionId", "never-was"}});
    EXPECT_TRUE(unknown && unknown->is_null());
    // An unknown server id fails connect with the same error that looking up the record gives.
    EXPECT_EQ(find_server(paths_, "nope").error(), connect("nope").error());
}

namespace {

// The processes of the server side of a loopback TCP connection whose client port is `port`.
std::vector<pid_t> server_processes_of(std::uint16_t client_port) {
    // /proc/net/tcp lists each IPv4 socket as a row. The server side of a loopback connection is
    // the row whose remote address ends in the client's port.
    std::ifstream tcp("/proc/net/tcp");
    std::string line, inode;
    char port_hex[8];
    // Ports appear there as four uppercase hex digits; for example, client port 50000 becomes
    // "C350".
    std::snprintf(port_hex, sizeof port_hex, "%04X", client_port);
    // Skips the header row.
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, st, queues, tr, retr, uid, timeout, node;
        fields >> slot >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> node;
        // The tenth field is the socket's inode. A later matching row overwrites an earlier one.
        if (remote.ends_with(std::string(":") + port_hex)) inode = node;
    }
    std::vector<pid_t> pids;
    if (inode.empty()) return pids;
    // A process holds the socket when one of its /proc/<pid>/fd links reads socket:[inode].
    const std::string target = "socket:[" + inode + "]";
    for (const auto& proc : fs::directory_iterator("/proc")) {
        const std::string name = proc.path().filename();
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::error_code ec;
        // A process that has ended, or whose fd folder cannot be read, sets ec and yields an empty
        // loop, so it is skipped.
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
            if (fs::read_symlink(fd.path(), ec) == target) {
                pids.push_back(std::stoi(name));
                break;
            }
        }
    }
    return pids;
}

}  // namespace

TEST_F(SshTest, KeepalivesEndAConnectionWhoseServerStopsAnswering) {
    const auto& f = fixture();
    const ConnectTarget server{f.host, f.sftp_port, f.user, AuthMethod::Password, {}};
    ConnectOptions options = default_connect_options(paths_);
    // A short interval lets a stopped server be noticed within a few seconds.
    options.keepalive_interval = std::chrono::milliseconds(300);
    auto connection = Connection::connect(server, f.password, options);
    ASSERT_TRUE(connection) << connection.error();

    // Idle but answering: keepalives keep it up well past four intervals.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE((*connection)->alive());

    // The server processes holding the other end of this connection. Stopping them leaves the TCP
    // connection open but unanswered.
    const auto pids = server_processes_of((*connection)->local_port());
    ASSERT_FALSE(pids.empty());
    // SIGSTOP freezes them without closing the socket, so only missed keepalives can end the
    // connection.
    for (pid_t pid : pids) ::kill(pid, SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    // Polls every 20 ms for up to 10 s.
    while ((*connection)->alive() && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto took = std::chrono::steady_clock::now() - stopped;
    // Resumed so the frozen server processes can run on and exit.
    for (pid_t pid : pids) ::kill(pid, SIGCONT);
    EXPECT_FALSE((*connection)->alive());
    // At 300 ms per keepalive the end cannot come at once, yet it must come well inside the 10 s
    // limit.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    // A connection ended this way refuses new channels and gives the keepalive reason.
    auto channel = (*connection)->open_channel();
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error(), "the server stopped answering keepalives");
}

TEST_F(SshTest, RsaKeysSignWithTheHashTheServerAnnounces) {
    const auto& f = fixture();
    // A server of our own that accepts RSA keys only with SHA-512 signatures (never the old
    // SHA-1 "ssh-rsa"). It announces the hashes it supports in "server-sig-algs"; a client
    // that ignored the announcement would sign with SHA-1 and be refused.
    const fs::path log = root_ / "sshd.log";
    int port = 0;
    {
        // Node listens on port 0, prints the port the system assigned and closes, leaving that
        // port free for sshd.
        const std::string picked =
            run("node -e \"const s=require('net').createServer().listen(0,'127.0.0.1',()=>{"
                "console.log(s.address().port);s.close()})\"");
        port = std::stoi(picked);
    }
    // The fixture's sshd config with its own port, pid file and log, accepting public keys only as
    // rsa-sha2-512 or ssh-ed25519.
    const std::string command = "/usr/sbin/sshd -D -f " + f.fixture_dir +
                                "/sshd/sftp/sshd_config -o Port=" + std::to_string(port) +
                                " -o PidFile=" + (root_ / "sshd.pid").string() +
                                " -o PubkeyAcceptedAlgorithms=rsa-sha2-512,ssh-ed25519 -E " + log.string();
    // The child execs sh, and sh execs sshd in its own place, so pid is sshd's and SIGTERM reaches
    // it. _exit(127) runs only if execl fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
        ::_exit(127);
    }
    // Waits up to 500 × 10 ms = 5 s for sshd to log that it is listening.
    for (int i = 0; i < 500 && read_file(log).find("Server listening") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(read_file(log).find("Server listening"), std::string::npos) << read_file(log);

    // Both keys go to the same server: the RSA key passes only if it signs with SHA-512, and the
    // Ed25519 key is the control.
    auto rsa = connect(add_server(AuthMethod::Key, f.key_rsa, {}, static_cast<std::uint16_t>(port)));
    auto ed25519 = connect(add_server(AuthMethod::Key, f.key_ed25519, {}, static_cast<std::uint16_t>(port)));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // sshd was stopped and reaped before these checks, so its log is complete when printed on
    // failure.
    EXPECT_TRUE(rsa) << rsa.error() << "\n" << read_file(log);
    EXPECT_TRUE(ed25519) << ed25519.error();
}

TEST_F(SshTest, KeyPathsThatCannotBeExaminedAreKeyErrorsForConnectAndProbe) {
    // Paths the file system refuses to look at: a name longer than any file name may be, and
    // a link that points at itself. Probing such a record once ended the whole process.
    fs::create_symlink("loop", root_ / "loop");
    // A 300-character path component exceeds the file name limit, and loop/id passes through a
    // link that points at itself. Each expected reason is the system's message with its error
    // number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(root_ / std::string(300, 'k') / "id").string(), "File name too long (os error 36)"},
        {(root_ / "loop" / "id").string(), "Too many levels of symbolic links (os error 40)"},
    };
    for (const auto& [key_path, why] : cases) {
        SCOPED_TRACE(key_path);
        const std::string id = add_server(AuthMethod::Key, key_path);
        auto connected = connect(id);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), "cannot load key " + key_path + ": " + why);
        // server_status reports the load failure in an "error" field of a successful result, not
        // as a failed call.
        auto status = call("server_status", Json{{"id", id}});
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["error"], "cannot load key " + key_path + ": " + why) << status->dump();
    }
}

TEST_F(SshTest, AnAgentKeyThatFailsToSignIsSkippedForTheNextOne) {
    const auto& f = fixture();
    // The first key needs a confirmation that no one can give here (there is no askpass
    // program), so the agent refuses every signature with it; the second key is plain.
    const fs::path socket = root_ / "agent.sock";
    // With no display and no working askpass program, the agent cannot get a confirmation, so it
    // refuses every signature with a key added under -c.
    const std::string pid = run("env -u DISPLAY -u WAYLAND_DISPLAY SSH_ASKPASS=/nonexistent ssh-agent -a " +
                                socket.string() + " -s | sed -n 's/SSH_AGENT_PID=\\([0-9]*\\);.*/\\1/p'");
    ASSERT_FALSE(pid.empty());
    run("SSH_AUTH_SOCK=" + socket.string() + " ssh-add -q -c " + f.key_ed25519 + " 2>&1");
    run("SSH_AUTH_SOCK=" + socket.string() + " ssh-add -q " + f.key_ecdsa + " 2>&1");
    const std::string listed = run("SSH_AUTH_SOCK=" + socket.string() + " ssh-add -l");
    ASSERT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
    // Checked so that the refused Ed25519 key comes first in the agent's list.
    ASSERT_LT(listed.find("ED25519"), listed.find("ECDSA")) << listed;

    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    // Success means the refused signature was skipped and the ECDSA key was used.
    auto connected = connect(add_server(AuthMethod::Agent));
    // Gone before the folder is removed: the agent removes its socket as it ends.
    run("kill " + pid + "; tail --pid=" + pid + " -s 0.05 -f /dev/null");
    EXPECT_TRUE(connected) << connected.error();
}

TEST_F(SshTest, AuthenticationWaitsForASlowServerWithinItsOwnLimit) {
    const auto& f = fixture();
    // The server takes 11 s to look up the user's keys, longer than libssh waits by default
    // (10 s), as a login on a hardware key that waits for a touch does.
    const std::string keys = "/run/quillon-fixtures/" + f.user + "/authorized_keys";
    // sshd gets the user's keys only from a command that sleeps 11 s before printing them.
    OwnSshd sshd(root_ / "sshd", {"AuthorizedKeysFile=none",
                                  "AuthorizedKeysCommand=/bin/sh -c \"sleep 11; cat " + keys + "\"",
                                  "AuthorizedKeysCommandUser=root"});
    ASSERT_TRUE(sshd.started()) << sshd.log();
    const ConnectTarget server{f.host, sshd.port(), f.user, AuthMethod::Key, f.key_ed25519};

    ConnectOptions quick = default_connect_options(paths_);
    quick.keepalive_interval = std::chrono::milliseconds(500);  // a silent server is dead after 2 s
    // The quick connect runs on another thread while the patient one runs here, so both meet the
    // same slow lookup at the same time.
    auto cut_short = std::async(std::launch::async, [&] { return Connection::connect(server, {}, quick); });
    // Default options must wait out the 11 s lookup and succeed.
    auto patient = Connection::connect(server, {}, default_connect_options(paths_));
    EXPECT_TRUE(patient) << patient.error() << "\n" << sshd.log();

    auto timed_out = cut_short.get();
    ASSERT_FALSE(timed_out);
    // The quick connect gives up on its own keepalive limit and says so.
    EXPECT_EQ(timed_out.error(), "authentication timed out");
}

TEST_F(SshTest, DisconnectAndProbesLeaveNoConnectionOnTheServer) {
    const auto& f = fixture();
    OwnSshd sshd(root_ / "sshd");
    ASSERT_TRUE(sshd.started()) << sshd.log();
    const std::string id = add_server(AuthMethod::Password, {}, f.password, sshd.port());

    // Every probe connects; each one's connection is gone once it has answered.
    for (int i = 0; i < 3; ++i) {
        // server_status connects in order to answer, so each probe opens a connection that must be
        // closed afterwards.
        auto status = call("server_status", Json{{"id", id}});
        ASSERT_TRUE(status) << status.error();
        EXPECT_FALSE(status->contains("error")) << status->dump();
    }
    EXPECT_TRUE(wait_until([&] { return sshd.established() == 0; }, std::chrono::seconds(5)))
        << sshd.established() << " connections left by the probes";

    // A tab closes its shell and disconnects without waiting for the shell's answer.
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        auto session = connect(id);
        ASSERT_TRUE(session) << session.error();
        // Registers channel 100 + trial for shell_open to send output to; each trial uses a new
        // number.
        channel(100 + trial);
        auto shell = call(
            "shell_open",
            Json{{"sessionId", *session}, {"cols", 80}, {"rows", 24}, {"onData", channel_arg(100 + trial)}});
        ASSERT_TRUE(shell) << shell.error();
        std::promise<void> closed;
        // shell_close is dispatched without waiting, so the disconnect below races it as a closing
        // tab would.
        table_.dispatch("shell_close", Json{{"shellId", *shell}}, {}, context_, pool_,
                        [&](Result<Json>) { closed.set_value(); });
        EXPECT_TRUE(call("ssh_disconnect", Json{{"sessionId", *session}}));
        // The callback refers to this promise by reference, so the close must finish before the
        // promise leaves scope at the end of the trial.
        closed.get_future().wait();
        EXPECT_TRUE(wait_until([&] { return sshd.established() == 0; }, std::chrono::seconds(5)))
            << sshd.established() << " connections left after the disconnect";
    }
}

namespace {

// Counts the entries of /proc/self/fd, including the one the iterator itself opens; both counts
// being compared include it alike.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A server that answers with its version line, takes the client's first bytes and closes the
// connection in the middle of the key exchange; `count` connections, then it stops.
class ClosingServer {
public:
    explicit ClosingServer(int count) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address has port 0, so the system picks a port, which getsockname then reads
        // back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // On any failure port_ stays 0, which the test checks before using the server.
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, count] {
            for (int i = 0; i < count; ++i) {
                // Serves at most count clients. A failed accept, as after shutdown, ends the
                // thread.
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                const char banner[] = "SSH-2.0-Closing_1.0\r\n";
                (void)::send(client, banner, sizeof banner - 1, MSG_NOSIGNAL);
                char buffer[4096];
                (void)::recv(client, buffer, sizeof buffer, 0);
                ::close(client);
            }
        });
    }
    ~ClosingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // The shutdown before this wakes an accept4 still waiting, so the join does not hang when
        // fewer than count clients came.
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    ClosingServer(const ClosingServer&) = delete;
    ClosingServer& operator=(const ClosingServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

enum class ConnectFailure { WrongPassword, RefusedHostKey, AuthenticationTimeout, ClosedDuringKeyExchange };

struct ConnectFailureCase {
    ConnectFailure failure;
    const char* name;
};

class ConnectFailureTest : public SshTest, public ::testing::WithParamInterface<ConnectFailureCase> {};

// Twenty failures turn a socket leaked on each attempt into a plain difference in descriptor
// counts.
constexpr int failed_attempts = 20;

// Every failed connect gives its socket back: the process holds no more descriptors than
// before, and the server holds no connection of ours open.
TEST_P(ConnectFailureTest, LeavesNoSocketOpen) {
    const auto& f = fixture();
    const std::string keys = "/run/quillon-fixtures/" + f.user + "/authorized_keys";
    // Raised so twenty quick failing connects are not throttled by sshd's limit on connections
    // still being set up.
    std::vector<std::string> sshd_options{"MaxStartups=100"};
    if (GetParam().failure == ConnectFailure::AuthenticationTimeout) {
        // The server takes far longer to look up the user's keys than the client waits.
        sshd_options.insert(
            sshd_options.end(),
            {"AuthorizedKeysFile=none", "AuthorizedKeysCommand=/bin/sh -c \"sleep 5; cat " + keys + "\"",
             "AuthorizedKeysCommandUser=root"});
    }
    OwnSshd sshd(root_ / "sshd", sshd_options);
    ASSERT_TRUE(sshd.started()) << sshd.log();
    ClosingServer closing(failed_attempts);
    ASSERT_NE(closing.port(), 0);

    ConnectOptions options = default_connect_options(paths_);
    // No agent, so only the chosen method is tried.
    options.agent_socket.clear();
    ConnectTarget target{f.host, sshd.port(), f.user, AuthMethod::Password, {}};
    std::optional<std::string> password = f.password;
    switch (GetParam().failure) {
        case ConnectFailure::WrongPassword:
            password = f.password + "-wrong";
            break;
        case ConnectFailure::RefusedHostKey: {
            // Another key of the server's own type stands in known_hosts for it.
            std::ifstream client_pub(f.key_ed25519 + ".pub");
            std::string type, blob;
            client_pub >> type >> blob;
            // Pinning the client's Ed25519 key for the server makes every attempt meet a changed
            // host key.
            write_file(known_hosts(),
                       "[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 " + blob + "\n");
            break;
        }
        case ConnectFailure::AuthenticationTimeout:
            target.auth = AuthMethod::Key;
            target.key_path = f.key_ed25519;
            // Each authentication request waits 200 ms at most.
            options.keepalive_interval = std::chrono::milliseconds(100);
            options.keepalive_max_missed = 1;
            break;
        case ConnectFailure::ClosedDuringKeyExchange:
            // The closing server sends its banner and hangs up in the middle of the key exchange.
            target.port = closing.port();
            break;
    }

    // Taken once both servers are up, so only the connects themselves can change the count.
    const int before = open_descriptors();
    for (int i = 0; i < failed_attempts; ++i) {
        auto connected = Connection::connect(target, password, options);
        ASSERT_FALSE(connected) << "attempt " << i << " connected";
        // The first error is printed to show that each kind fails for its intended reason.
        if (i == 0) std::cout << "[ failure  ] " << GetParam().name << ": " << connected.error() << "\n";
    }
    EXPECT_EQ(open_descriptors(), before)
        << "descriptors left open by " << failed_attempts << " failed connects";
    // The server must also see every connection closed.
    EXPECT_TRUE(wait_until([&] { return sshd.established() == 0; }))
        << sshd.established() << " connections still open on the server";
}

// Each test's name comes from its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConnectFailureTest,
    ::testing::Values(ConnectFailureCase{ConnectFailure::WrongPassword, "WrongPassword"},
                      ConnectFailureCase{ConnectFailure::RefusedHostKey, "RefusedHostKey"},
                      ConnectFailureCase{ConnectFailure::AuthenticationTimeout, "AuthenticationTimeout"},
                      ConnectFailureCase{ConnectFailure::ClosedDuringKeyExchange, "ClosedDuringKeyExchange"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A session dropped while its shell still runs: when the shell ends, its output lets go of the
// channel on the connection's own I/O thread, and with it the connection's last reference. The
// connection is destroyed all the same, without ending the process, and its socket closes.
TEST_F(SshTest, AConnectionWhoseLastReferenceGoesOnItsOwnThreadIsDestroyed) {
    const auto& f = fixture();
    ConnectOptions options = default_connect_options(paths_);
    options.agent_socket.clear();
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE(trial);
        auto connected =
            Connection::connect({f.host, f.sftp_port, f.user, AuthMethod::Password, {}}, f.password, options);
        ASSERT_TRUE(connected) << connected.error();
        // Moved into a shared_ptr so that a weak_ptr can watch for the last owner letting go.
        std::shared_ptr<Connection> connection = std::move(*connected);
        const std::uint16_t local_port = connection->local_port();
        ASSERT_NE(local_port, 0);
        const std::weak_ptr<Connection> watched = connection;

        // Both callbacks hold their targets by shared_ptr, so the recording channel and the
        // promise outlive this trial if the shell calls them late.
        auto output = std::make_shared<RecordingPageChannel>();
        auto ended = std::make_shared<std::promise<void>>();
        auto shell = open_shell(
            *connection, 80, 24,
            [output](std::span<const std::uint8_t> bytes) { return output->send_bytes(bytes); },
            [ended] { ended->set_value(); });
        ASSERT_TRUE(shell) << shell.error();
        // The shell prints its own pid so the test can kill that process below.
        const std::string line = "echo pid=$$\n";
        ASSERT_TRUE((*shell)->write({line.begin(), line.end()}));
        const std::regex pid_pattern("pid=([0-9]+)");
        std::smatch found;
        ASSERT_TRUE(output->wait_chunks([&](const auto& chunks) {
            const std::string text = RecordingPageChannel::joined(chunks);
            return std::regex_search(text, found, pid_pattern);
        })) << output->text();
        const std::string text = output->text();
        // Searched again on a copy that stays alive, because the match taken inside the lambda
        // points into a string that is already gone.
        ASSERT_TRUE(std::regex_search(text, found, pid_pattern));
        const pid_t shell_pid = std::stoi(found[1].str());

        // Nobody but the running shell holds the connection any more.
        (*shell).reset();
        connection.reset();
        // The test's handles are gone, but the running shell keeps the connection alive.
        ASSERT_FALSE(watched.expired()) << "the running shell holds its connection";
        ASSERT_EQ(::kill(shell_pid, SIGKILL), 0);

        EXPECT_EQ(ended->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "the shell's end was not reported";
        EXPECT_TRUE(wait_until([&] { return watched.expired(); })) << "the connection was not destroyed";
        // No connection from the client's local port may remain established.
        EXPECT_TRUE(wait_until([&] { return established_on(local_port) == 0; }))
            << "the connection's socket is still open";
    }
}

TEST_F(SshTest, AesGcmIsTheCipherWhereTheProcessorHasAesInstructions) {
    const auto& f = fixture();
    ConnectOptions options = default_connect_options(paths_);
    options.agent_socket.clear();
    auto connected =
        Connection::connect({f.host, f.sftp_port, f.user, AuthMethod::Password, {}}, f.password, options);
    ASSERT_TRUE(connected) << connected.error();
    auto ciphers =
        (*connected)
            ->call<std::pair<std::string, std::string>>(
                [](ssh_session session) -> std::optional<Result<std::pair<std::string, std::string>>> {
                    const char* out = ssh_get_cipher_out(session);
                    const char* in = ssh_get_cipher_in(session);
                    return std::make_pair(std::string(out ? out : ""), std::string(in ? in : ""));
                });
    ASSERT_TRUE(ciphers) << ciphers.error();
    // With AES instructions, AES-GCM is expected, otherwise ChaCha20-Poly1305, and the same cipher
    // in both directions.
    const std::string expected =
        has_aes_instructions() ? "aes128-gcm@openssh.com" : "chacha20-poly1305@openssh.com";
    EXPECT_EQ(ciphers->first, expected);
    EXPECT_EQ(ciphers->second, expected);
}
