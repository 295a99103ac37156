// Reviewing and trusting a changed host key, and the known_hosts list, through the command
// table against the fixture's server.
#include "ssh/known_hosts.h"
#include "support/ssh_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace quillon;
using namespace quillon::testing;

namespace {

// What `ssh-keygen -lf` prints for a public key file: its fingerprint and its type.
struct Printed {
    std::string fingerprint;
    std::string type;
};

// Takes the second word of ssh-keygen's output as the fingerprint, because the first word is the
// bit count. The type is the text inside the last pair of parentheses, so a line "256 <fp> comment
// (ED25519)" gives "ED25519". If there is no "(", the type is empty and the expectation fails.
Printed keygen_fingerprint(const std::string& pub_file) {
    const std::string out = run("ssh-keygen -lf " + shell_quote(pub_file));
    std::istringstream words(out);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    const auto open = out.rfind('(');
    const auto close = out.rfind(')');
    EXPECT_NE(open, std::string::npos) << out;
    return {fingerprint, open == std::string::npos ? "" : out.substr(open + 1, close - open - 1)};
}

// Splits while keeping each line's own ending, so "a\r\nb" gives "a\r\n" and "b". A text that ends
// in "\n" gets a final empty element.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

}  // namespace

class HostKeyTest : public SshTest {
protected:
    // Runs before each test. It reads the server's real ed25519 key and the client's key, which
    // serves as a wrong key for the server, then has ssh-keygen write a hashed entry that pairs
    // this server with the wrong key.
    void SetUp() override {
        SshTest::SetUp();
        const auto& f = fixture();
        // The server listens on a non-default port, so its known_hosts host field takes the
        // bracketed "[host]:port" form.
        host_text_ = "[127.0.0.1]:" + std::to_string(f.sftp_port);
        std::ifstream server_pub(fixture_value("QL_HOST_KEY_ED25519_PUB"));
        std::string type;
        // A .pub file starts with the key type and then the key; the type word is read and thrown
        // away.
        server_pub >> type >> server_key_;
        std::ifstream client_pub(f.key_ed25519 + ".pub");
        client_pub >> type >> other_key_;
        // The other key's entry for this server, hashed by ssh-keygen itself.
        const fs::path plain = root_ / "plain_hosts";
        write_file(plain, host_text_ + " ssh-ed25519 " + other_key_ + "\n");
        // ssh-keygen -H rewrites the file in place, replacing its plain entry with a hashed one;
        // its output is discarded.
        run("ssh-keygen -H -f " + plain.string() + " >/dev/null 2>&1");
        hashed_line_ = read_file(plain);
        // The trailing line feed is dropped so each test can add its own line ending.
        if (hashed_line_.ends_with('\n')) hashed_line_.pop_back();
    }

    // host_text_ is the host field for this server, server_key_ is the key the server really
    // offers, other_key_ is a different key, and hashed_line_ is the hashed entry pairing the
    // server with other_key_.
    std::string host_text_, server_key_, other_key_, hashed_line_;
};

TEST_F(HostKeyTest, AChangedKeyIsRefusedReviewedAndTrustedInItsOwnLine) {
    const auto& f = fixture();
    // The "|1|" prefix marks a hashed entry, which confirms that ssh-keygen hashed the line.
    ASSERT_TRUE(hashed_line_.starts_with("|1|")) << hashed_line_;
    const Printed server = keygen_fingerprint(fixture_value("QL_HOST_KEY_ED25519_PUB"));
    const Printed other = keygen_fingerprint(f.key_ed25519 + ".pub");
    ASSERT_NE(server.fingerprint, other.fingerprint);

    // Comments, a wildcard, the hashed entry holding another key, a marker line, an entry of
    // another algorithm for the same server, CRLF and no final line feed.
    const std::vector<std::string> original = {
        "# my hosts\r\n",
        "*.example.org ssh-ed25519 " + other_key_ + "\n",
        hashed_line_ + "\n",
        "@revoked *.bad ssh-ed25519 " + other_key_ + "\n",
        "\n",
        "# the end\n",
        "other.example ssh-ed25519 " + other_key_,
    };
    // The parts are joined with no separator because each one carries its own ending, and the last
    // carries none.
    std::string text;
    for (const auto& line : original) text += line;
    write_file(known_hosts(), text);
    // Registers the fixture's server with password login; every later command refers to it by the
    // returned id.
    const std::string id = add_server(AuthMethod::Password, {}, f.password);

    auto refused = connect(id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "HOST KEY CHANGED for 127.0.0.1:" + std::to_string(f.sftp_port) +
                                   " (see ~/.ssh/known_hosts line 3). Possible man-in-the-middle attack; "
                                   "remove the old entry if the change is expected.");
    // Reports the refused attempt. The line number is 1-based and counts comments and blank lines.
    // The line text comes back exactly as stored, and the old and new fingerprints and types match
    // what ssh-keygen prints.
    auto review = call("host_key_review", Json{{"id", id}});
    ASSERT_TRUE(review) << review.error();
    ASSERT_TRUE(review->is_object()) << review->dump();
    EXPECT_EQ((*review)["host"], "127.0.0.1");
    EXPECT_EQ((*review)["port"], f.sftp_port);
    EXPECT_EQ((*review)["line"], 3);
    EXPECT_EQ((*review)["lineText"], hashed_line_);
    EXPECT_EQ((*review)["oldFingerprint"], other.fingerprint);
    EXPECT_EQ((*review)["oldType"], other.type);
    EXPECT_EQ((*review)["newFingerprint"], server.fingerprint);
    EXPECT_EQ((*review)["newType"], server.type);
    EXPECT_EQ((*review)["error"], refused.error());
    EXPECT_EQ(read_file(known_hosts()), text) << "nothing is written on a refusal";

    // Only the key that was shown can be trusted.
    auto wrong = call("host_key_trust", Json{{"id", id}, {"fingerprint", other.fingerprint}});
    ASSERT_FALSE(wrong);
    // The error names both the offered fingerprint and the refused key's fingerprint, and the file
    // stays as it was.
    EXPECT_EQ(wrong.error(), "the fingerprint " + other.fingerprint + " is not the refused key's (" +
                                 server.fingerprint + "); nothing was changed");
    EXPECT_EQ(read_file(known_hosts()), text);

    auto trusted = call("host_key_trust", Json{{"id", id}, {"fingerprint", server.fingerprint}});
    ASSERT_TRUE(trusted) << trusted.error();
    const auto after = lines_of(read_file(known_hosts()));
    ASSERT_EQ(after.size(), original.size());
    // The hashed host field is everything before the first space. The rewritten line keeps it, so
    // the host stays hashed and only the key changes.
    const std::string hashed_hosts = hashed_line_.substr(0, hashed_line_.find(' '));
    // Every other line must come back byte-identical, including the CRLF comment, the wildcard,
    // the marker line, the blank line and the last line without a line feed.
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (i == 2) {
            EXPECT_EQ(after[i], hashed_hosts + " ssh-ed25519 " + server_key_ + "\n") << "stays hashed";
        } else {
            EXPECT_EQ(after[i], original[i]) << "line " << i + 1 << " is byte-identical";
        }
    }

    auto session = connect(id);
    ASSERT_TRUE(session) << session.error();
    // The live session reports the server's key with the same fingerprint and type that ssh-keygen
    // prints.
    auto shown = call("session_host_key", Json{{"sessionId", *session}});
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ((*shown)["fingerprint"], server.fingerprint);
    EXPECT_EQ((*shown)["type"], server.type);
    // After the trust, host_key_review answers JSON null because no changed key is pending.
    EXPECT_EQ(call("host_key_review", Json{{"id", id}})->dump(), "null");
    // With nothing pending, a second trust is refused even with the right fingerprint.
    auto again = call("host_key_trust", Json{{"id", id}, {"fingerprint", server.fingerprint}});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "no changed host key is waiting to be trusted for this server");
    (void)call("ssh_disconnect", Json{{"sessionId", *session}});
}

// A server that offers none of the recorded key types is reviewed like a changed key; trusting
// its key puts it, with its own type, in the recorded line.
TEST_F(HostKeyTest, AKeyOfAnotherTypeIsReviewedAndTrustedInItsLine) {
    const auto& f = fixture();
    // Starts a separate sshd that offers only an ECDSA host key, so the recorded ed25519 entry
    // matches no type it offers.
    OwnSshd sshd(root_ / "sshd", {"HostKeyAlgorithms=ecdsa-sha2-nistp256"});
    ASSERT_TRUE(sshd.started()) << sshd.log();
    const std::string ecdsa_pub = f.fixture_dir + "/sshd/sftp/ssh_host_ecdsa_key.pub";
    std::ifstream ecdsa_file(ecdsa_pub);
    std::string ecdsa_type, ecdsa_key;
    ecdsa_file >> ecdsa_type >> ecdsa_key;
    const Printed server = keygen_fingerprint(ecdsa_pub);
    const Printed recorded = keygen_fingerprint(fixture_value("QL_HOST_KEY_ED25519_PUB"));
    const std::string host_text = "[127.0.0.1]:" + std::to_string(sshd.port());
    const std::string line = host_text + " ssh-ed25519 " + server_key_ + " old server";
    write_file(known_hosts(), "# mine\n" + line + "\n");
    const std::string id = add_server(AuthMethod::Password, {}, f.password, sshd.port());

    auto refused = connect(id);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("HOST KEY CHANGED for 127.0.0.1:" + std::to_string(sshd.port()) +
                                            " (see ~/.ssh/known_hosts line 2): known_hosts has ssh-ed25519"))
        << refused.error();
    auto review = call("host_key_review", Json{{"id", id}});
    ASSERT_TRUE(review && review->is_object());
    EXPECT_EQ((*review)["line"], 2);
    EXPECT_EQ((*review)["lineText"], line);
    // The recorded and offered types differ: ED25519 on file, ECDSA on offer.
    EXPECT_EQ((*review)["oldType"], "ED25519");
    EXPECT_EQ((*review)["oldFingerprint"], recorded.fingerprint);
    EXPECT_EQ((*review)["newType"], "ECDSA");
    EXPECT_EQ((*review)["newFingerprint"], server.fingerprint);
    EXPECT_EQ((*review)["error"], refused.error());
    EXPECT_EQ(read_file(known_hosts()), "# mine\n" + line + "\n");

    ASSERT_TRUE(call("host_key_trust", Json{{"id", id}, {"fingerprint", server.fingerprint}}));
    // The trusted line keeps its host field and its "old server" comment but takes the new key
    // type and key.
    EXPECT_EQ(read_file(known_hosts()),
              "# mine\n" + host_text + " " + ecdsa_type + " " + ecdsa_key + " old server\n");
    auto session = connect(id);
    ASSERT_TRUE(session) << session.error();
    (void)call("ssh_disconnect", Json{{"sessionId", *session}});
}

TEST_F(HostKeyTest, TrustIsRefusedWhenTheLineChangedMeanwhile) {
    const auto& f = fixture();
    const std::string plain = host_text_ + " ssh-ed25519 " + other_key_ + " old laptop\n";
    write_file(known_hosts(), "# first\n" + plain);
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    ASSERT_FALSE(connect(id));
    auto review = call("host_key_review", Json{{"id", id}});
    ASSERT_TRUE(review && review->is_object());
    EXPECT_EQ((*review)["line"], 2);

    // The user edits the file before trusting: line 2 is a comment by now.
    const std::string edited = "# first\n# moved\n" + plain;
    write_file(known_hosts(), edited);
    // Trust rechecks the recorded line against what was shown before writing, so it fails and the
    // edited file is left untouched.
    auto trusted = call("host_key_trust", Json{{"id", id}, {"fingerprint", (*review)["newFingerprint"]}});
    ASSERT_FALSE(trusted);
    EXPECT_EQ(
        trusted.error(),
        "known_hosts line 2 no longer holds that key (the file changed meanwhile); nothing was changed");
    EXPECT_EQ(read_file(known_hosts()), edited);

    // Refused again at its new place, then trusted there: a plain entry keeps its hosts and comment.
    ASSERT_FALSE(connect(id));
    review = call("host_key_review", Json{{"id", id}});
    ASSERT_TRUE(review && review->is_object());
    EXPECT_EQ((*review)["line"], 3);
    ASSERT_TRUE(call("host_key_trust", Json{{"id", id}, {"fingerprint", (*review)["newFingerprint"]}}));
    // A plain entry keeps its host field and its comment; only the key is replaced.
    EXPECT_EQ(read_file(known_hosts()),
              "# first\n# moved\n" + host_text_ + " ssh-ed25519 " + server_key_ + " old laptop\n");
    auto session = connect(id);
    ASSERT_TRUE(session) << session.error();
    (void)call("ssh_disconnect", Json{{"sessionId", *session}});
}

TEST_F(HostKeyTest, KnownHostsListAndRemove) {
    const auto& f = fixture();
    const Printed other = keygen_fingerprint(f.key_ed25519 + ".pub");
    // The file mixes CRLF and LF endings and has no final line feed.
    const std::string text = "# c\r\n*.example.org ssh-ed25519 " + other_key_ + "\r\n" + hashed_line_ +
                             "\n@revoked *.bad ssh-ed25519 " + other_key_;
    write_file(known_hosts(), text);
    auto listed = call("known_hosts_list", Json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u) << listed->dump();
    const std::string hashed_hosts = hashed_line_.substr(0, hashed_line_.find(' '));
    const std::vector<std::pair<int, std::string>> want = {
        {2, "*.example.org"}, {3, hashed_hosts}, {4, "*.bad"}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ((*listed)[i]["line"], want[i].first);
        EXPECT_EQ((*listed)[i]["host"], want[i].second);
        EXPECT_EQ((*listed)[i]["type"], other.type);
        EXPECT_EQ((*listed)[i]["fingerprint"], other.fingerprint);
    }
    // The marker line keeps its "@revoked" marker in its own field.
    EXPECT_EQ((*listed)[2]["marker"], "@revoked");

    auto stale = call("known_hosts_remove", Json{{"line", 1}, {"fingerprint", other.fingerprint}});
    ASSERT_FALSE(stale);
    EXPECT_EQ(read_file(known_hosts()), text);
    auto removed = call("known_hosts_remove", Json{{"line", 3}, {"fingerprint", other.fingerprint}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(read_file(known_hosts()), "# c\r\n*.example.org ssh-ed25519 " + other_key_ +
                                            "\r\n@revoked *.bad ssh-ed25519 " + other_key_);

    // With the old entry gone, the server is learned again on the next connect.
    const std::string id = add_server(AuthMethod::Password, {}, f.password);
    auto session = connect(id);
    ASSERT_TRUE(session) << session.error();
    (void)call("ssh_disconnect", Json{{"sessionId", *session}});
    EXPECT_NE(read_file(known_hosts()).find(host_text_ + " ssh-ed25519 " + server_key_ + "\n"),
              std::string::npos);

    // With the file gone, the list is an empty array rather than an error.
    fs::remove(known_hosts());
    auto empty = call("known_hosts_list", Json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->dump(), "[]");
}
