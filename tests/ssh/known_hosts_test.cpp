/*
 * Tests known_hosts lookup: the host text for a host and port, classifying a presented key against
 * a file, listing the lines that apply to a host, forming a learned entry, and verify_host_key
 * creating, learning from and refusing through a home folder. Lookup cases are table-driven, each
 * with an outcome and the line it names (counted from 1). The lines that apply to a host are
 * cross-checked against ssh-keygen -F on the lowercased host. Hashed entries are made here with
 * HMAC-SHA1 and a fixed salt. The refusal tests check the error text, the HostKeyChange fields,
 * and that the file is left byte-for-byte as it was.
 */
#include "ssh/known_hosts.h"
#include "ssh/ssh_handles.h"
#include "support/command_output.h"
#include "support/file_text.h"
#include "support/generated_key.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace quillon;
using namespace quillon::testing;
namespace fs = std::filesystem;

namespace {

// Turns every blank into a tab, to show that tabs separate fields as well as blanks do.
std::string tabbed(std::string line) {
    std::replace(line.begin(), line.end(), ' ', '\t');
    return line;
}

// Builds the hashed host form "|1|" + base64(salt) + "|" + base64(HMAC-SHA1 of the host text keyed
// with the salt); with a fixed salt the lines come out the same on every run. The host text must
// already be in its looked-up form, such as "[alpha]:2222".
std::string hashed_pattern(const std::string& host_text) {
    const std::vector<std::uint8_t> salt = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                            11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
         reinterpret_cast<const unsigned char*>(host_text.data()), host_text.size(), digest, &len);
    return "|1|" + base64_encode(salt) + "|" + base64_encode(std::vector<std::uint8_t>(digest, digest + len));
}

}  // namespace

// Only port 22 gives the bare name; any other port, even 0, gives the bracket form, and letter
// case is kept ("Alpha").
TEST(KnownHosts, HostTextUsesBracketsOnlyOffPort22) {
    EXPECT_EQ(known_hosts_host_text("alpha", 22), "alpha");
    EXPECT_EQ(known_hosts_host_text("alpha", 2222), "[alpha]:2222");
    EXPECT_EQ(known_hosts_host_text("Alpha", 0), "[Alpha]:0");
}

TEST(KnownHosts, LookupOutcomes) {
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    const auto other_ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    const auto ecdsa = generated_key_blob(SSH_KEYTYPE_ECDSA_P256);
    const std::string ed_line = "ssh-ed25519 " + base64_encode(ed);
    const std::string other_line = "ssh-ed25519 " + base64_encode(other_ed);
    const std::string ecdsa_line = "ecdsa-sha2-nistp256 " + base64_encode(ecdsa);

    // line is 0 for Match and Unknown; it names the deciding line for Changed, OtherType and
    // Revoked.
    struct Case {
        std::string what;
        std::string file;
        std::string host_text;
        HostKeyOutcome outcome;
        int line = 0;
    };
    // The presented key is always ed. A differing key of the same type gives Changed at its first
    // line even beside a matching line, while another type beside a match still matches. A
    // negation only removes a line, a same-key @revoked line wins over a match, @cert-authority
    // lines and unknown markers are skipped, and key fields that do not decode are ignored.
    const std::vector<Case> cases = {
        {"empty file", "", "alpha", HostKeyOutcome::Unknown},
        {"exact match", "alpha " + ed_line + "\n", "alpha", HostKeyOutcome::Match},
        {"one of several patterns", "beta,alpha,gamma " + ed_line, "alpha", HostKeyOutcome::Match},
        {"letter case does not matter", "ALPHA " + ed_line + "\n", "Alpha", HostKeyOutcome::Match},
        {"a wildcard covers the host", "*.example.com " + ed_line + "\n", "a.example.com",
         HostKeyOutcome::Match},
        {"a wildcard covers a changed key too", "*.example.com " + other_line + "\n", "a.example.com",
         HostKeyOutcome::Changed, 1},
        {"a question mark stands for one character", "a?c " + ed_line + "\nab " + other_line + "\n", "abc",
         HostKeyOutcome::Match},
        {"a negation alone pins nothing", "!alpha " + ed_line + "\n", "alpha", HostKeyOutcome::Unknown},
        {"a negation takes the line away", "*,!alpha " + other_line + "\n*,!beta " + ed_line + "\n", "alpha",
         HostKeyOutcome::Match},
        {"blanks and tabs separate fields", " \talpha\t\t" + tabbed(ed_line) + "  comment\n", "alpha",
         HostKeyOutcome::Match},
        {"port form", "[alpha]:2222 " + ed_line + "\n", "[alpha]:2222", HostKeyOutcome::Match},
        {"port-22 entry does not cover another port", "alpha " + ed_line + "\n", "[alpha]:2222",
         HostKeyOutcome::Unknown},
        {"other algorithm only", "# c\nalpha " + ecdsa_line + "\n", "alpha", HostKeyOutcome::OtherType, 2},
        {"other algorithm beside a match", "alpha " + ecdsa_line + "\nalpha " + ed_line, "alpha",
         HostKeyOutcome::Match},
        {"changed key names its line", "# c\n\nalpha " + other_line + "\n", "alpha", HostKeyOutcome::Changed,
         3},
        {"an equal key does not help", "alpha " + ed_line + "\nalpha " + other_line + "\n", "alpha",
         HostKeyOutcome::Changed, 2},
        {"first differing line wins", "alpha " + other_line + "\nalpha " + ed_line + "\nalpha " + other_line,
         "alpha", HostKeyOutcome::Changed, 1},
        {"hashed pattern", hashed_pattern("[alpha]:2222") + " " + ed_line + "\n", "[alpha]:2222",
         HostKeyOutcome::Match},
        {"hashed for another host", hashed_pattern("beta") + " " + ed_line + "\n", "alpha",
         HostKeyOutcome::Unknown},
        {"undecodable key ignored", "alpha ssh-ed25519 AAAA@@@\nalpha ssh-ed25519 QUJD\n", "alpha",
         HostKeyOutcome::Unknown},
        {"a revoked key", "alpha " + ed_line + "\n@revoked * " + ed_line + "\n", "alpha",
         HostKeyOutcome::Revoked, 2},
        {"another key revoked", "@revoked alpha " + other_line + "\n# alpha " + other_line, "alpha",
         HostKeyOutcome::Unknown},
        {"a revoked key of another host", "alpha " + ed_line + "\n@revoked beta " + ed_line, "alpha",
         HostKeyOutcome::Match},
        {"a certificate authority is not the host's key",
         "@cert-authority alpha " + other_line + "\n@cert-authority alpha " + ecdsa_line, "alpha",
         HostKeyOutcome::Unknown},
        {"an unknown marker", "@pinned alpha " + other_line + "\n", "alpha", HostKeyOutcome::Unknown},
        {"carriage returns tolerated", "alpha " + ed_line + "\r\n", "alpha", HostKeyOutcome::Match},
    };
    for (const Case& c : cases) {
        auto result = lookup_known_host(c.file, c.host_text, ed);
        // Every case expects the lookup to succeed; only the outcome and the line differ.
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        // The enum is compared as int so that gtest can print a mismatch.
        EXPECT_EQ(static_cast<int>(result->outcome), static_cast<int>(c.outcome)) << c.what;
        EXPECT_EQ(result->line, c.line) << c.what;
    }
}

// Which lines apply to a host, against OpenSSH's own answer: `ssh-keygen -F` with the host in
// lower case, as ssh looks it up.
TEST(KnownHosts, TheLinesThatApplyAreThoseOpenSshFinds) {
    const fs::path folder = fresh_test_folder("kh-oracle");
    fs::create_directories(folder);
    const std::string ed = "ssh-ed25519 " + base64_encode(generated_key_blob(SSH_KEYTYPE_ED25519));
    const std::string ecdsa =
        "ecdsa-sha2-nistp256 " + base64_encode(generated_key_blob(SSH_KEYTYPE_ECDSA_P256));
    const std::vector<std::string> lines = {
        "# alpha.example " + ed,
        "Alpha.Example " + ed,
        "*.example,!beta.example " + ed,
        " \t alpha.example\t\t" + tabbed(ecdsa) + "   a comment",
        "@revoked alpha.example " + ed,
        "@cert-authority *.example " + ed,
        "@pinned alpha.example " + ed,
        "[alpha.example]:2222 " + ed,
        "al?ha.example,gamma.exampl? " + ed,
        "!alpha.example,*.example " + ecdsa,
        hashed_pattern("gamma.example") + " " + ed,
        hashed_pattern("[gamma.example]:2200") + " " + ecdsa,
        "GAMMA.EXAMPLE,delta " + ed + "\r",
        "[*.example]:22?? " + ed,
        "",
        "10.0.0.? " + ed,
        "@revoked * " + ecdsa,
        "alpha.example.org,[beta.example]:22 " + ed,
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    const fs::path file = folder / "known_hosts";
    write_file(file, text);

    const std::vector<std::string> hosts = {"alpha.example",
                                            "ALPHA.example",
                                            "beta.example",
                                            "[alpha.example]:2222",
                                            "[beta.example]:2200",
                                            "gamma.example",
                                            "Gamma.Example",
                                            "[gamma.example]:2200",
                                            "delta",
                                            "10.0.0.5",
                                            "10.0.0.50",
                                            "epsilon"};
    for (const std::string& host : hosts) {
        std::string lower = host;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // "# Host h found: line 5 REVOKED" for each line that applies.
        std::vector<std::string> found;
        // The host is single-quoted for the shell. The trailing blanks are trimmed so that
        // ssh-keygen's "5 " compares equal to our "5".
        std::istringstream printed(command_output("ssh-keygen -F '" + lower + "' -f " + file.string()));
        for (std::string line; std::getline(printed, line);) {
            const std::string head = "# Host " + lower + " found: line ";
            if (!line.starts_with(head)) continue;
            std::string rest = line.substr(head.size());
            while (rest.ends_with(' ')) rest.pop_back();
            found.push_back(rest);
        }
        // Our function gets the host in its original case while ssh-keygen gets it lowercased, so
        // both lists agree only if matching ignores letter case itself.
        auto matching = matching_known_hosts(text, host);
        ASSERT_TRUE(matching) << matching.error();
        std::vector<std::string> ours;
        for (const KnownHostLine& line : *matching) {
            // Markers are mapped to the suffixes the parsed ssh-keygen lines are compared against,
            // so a line reads "2", "5 REVOKED" or "6 CA"; comparing the vectors also checks that
            // the order is the same.
            const char* marker = line.marker == KnownHostMarker::Revoked         ? " REVOKED"
                                 : line.marker == KnownHostMarker::CertAuthority ? " CA"
                                                                                 : "";
            ours.push_back(std::to_string(line.line) + marker);
        }
        EXPECT_EQ(ours, found) << host;
    }
    fs::remove_all(folder);
}

TEST(KnownHosts, InvalidUtf8IsAnError) {
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    // The second line is not valid UTF-8, and the whole lookup fails rather than skipping that
    // line.
    auto result = lookup_known_host("alpha ssh-ed25519 AAAA\n\xc3\x28\n", "alpha", ed);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("UTF-8"), std::string::npos);
}

TEST(KnownHosts, LearnedEntryAndItsLeadingLineFeed) {
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    const std::string tail = "[alpha]:2222 ssh-ed25519 " + base64_encode(ed) + "\n";
    // A leading line feed is added when the existing text is nonempty and does not end in one
    // ("x"), or when the second argument is true, even for empty text; text ending in "\n" gets
    // none.
    EXPECT_EQ(known_hosts_entry("", true, "[alpha]:2222", ed), "\n" + tail);
    EXPECT_EQ(known_hosts_entry("x", false, "[alpha]:2222", ed), "\n" + tail);
    EXPECT_EQ(known_hosts_entry("\n", false, "[alpha]:2222", ed), tail);
}

TEST(KnownHosts, VerifyCreatesTheFolderAndFile) {
    const auto home = std::filesystem::temp_directory_path() / ("ql-kh-" + std::to_string(::getpid()));
    // The home folder is removed first, so verify_host_key itself must create .ssh and
    // known_hosts.
    std::filesystem::remove_all(home);
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    ASSERT_TRUE(verify_host_key(home, "alpha", 22, ed));
    std::ifstream in(home / ".ssh" / "known_hosts", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "\nalpha ssh-ed25519 " + base64_encode(ed) + "\n");
    ASSERT_TRUE(verify_host_key(home, "alpha", 22, ed));
    // A fresh ED25519 key for the same host and port is a same-type mismatch, which is refused as
    // a changed key.
    auto changed = verify_host_key(home, "alpha", 22, generated_key_blob(SSH_KEYTYPE_ED25519));
    ASSERT_FALSE(changed);
    EXPECT_EQ(
        changed.error(),
        "HOST KEY CHANGED for alpha:22 (see ~/.ssh/known_hosts line 2). Possible man-in-the-middle attack; "
        "remove the old entry if the change is expected.");
    std::filesystem::remove_all(home);
}

// A host with recorded keys of other types only, or a key revoked for it, is refused with
// texts naming the line and the types; nothing is learned.
TEST(KnownHosts, AnotherTypeAndARevokedKeyAreRefusedAndNothingIsWritten) {
    const fs::path home = fresh_test_folder("kh-refuse");
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    const auto ecdsa = generated_key_blob(SSH_KEYTYPE_ECDSA_P256);
    const auto rsa = generated_key_blob(SSH_KEYTYPE_RSA, 2048);
    const std::string ed_line = "ssh-ed25519 " + base64_encode(ed);
    struct Case {
        std::string what;
        std::string file;
        std::string host;
        std::uint16_t port;
        std::vector<std::uint8_t> presented;
        std::string error;
        int review_line;  // 0: no review
        std::vector<std::string> recorded;
    };
    const std::vector<Case> cases = {
        {"another type",
         "# hosts\n[Alpha]:2222\t" + ed_line + "\n@cert-authority * ecdsa-sha2-nistp256 " +
             base64_encode(ecdsa) + "\n",
         "alpha",
         2222,
         ecdsa,
         "HOST KEY CHANGED for alpha:2222 (see ~/.ssh/known_hosts line 2): known_hosts has ssh-ed25519 for "
         "it, "
         "the server offers ecdsa-sha2-nistp256 instead. Possible man-in-the-middle attack; remove the old "
         "entry "
         "if the change is expected.",
         2,
         {"ssh-ed25519"}},
        {"other types",
         "*.example ssh-rsa " + base64_encode(rsa) + "\nbeta.example " + ed_line + "\n",
         "beta.example",
         22,
         ecdsa,
         "HOST KEY CHANGED for beta.example:22 (see ~/.ssh/known_hosts line 1): known_hosts has ssh-rsa, "
         "ssh-ed25519 for it, the server offers ecdsa-sha2-nistp256 instead. Possible man-in-the-middle "
         "attack; "
         "remove the old entry if the change is expected.",
         1,
         {"ssh-rsa", "ssh-ed25519"}},
        {"revoked",
         "alpha " + ed_line + "\n@revoked * " + ed_line + "\n",
         "alpha",
         22,
         ed,
         "HOST KEY REVOKED for alpha:22 (see ~/.ssh/known_hosts line 2): the server's ssh-ed25519 key is "
         "marked "
         "@revoked there and is never accepted.",
         0,
         {"ssh-ed25519"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(known_hosts_path(home), c.file);
        // Only the lines that apply to this host and port count; in case 1 the @cert-authority
        // line's type does not appear.
        EXPECT_EQ(recorded_host_key_algorithms(home, c.host, c.port), c.recorded);
        HostKeyChange change;
        // For a changed or other-type refusal, change gets the line, the refusal text and both
        // keys; for a revoked key its line stays 0.
        auto verified = verify_host_key(home, c.host, c.port, c.presented, &change);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), c.error);
        EXPECT_EQ(change.line, c.review_line);
        if (c.review_line > 0) {
            EXPECT_EQ(change.refusal, c.error);
            EXPECT_EQ(change.presented_key, c.presented);
            EXPECT_EQ(key_algorithm(change.recorded_key), c.recorded.front());
        }
        // The file is left byte-for-byte as it was: nothing is learned on any refusal.
        EXPECT_EQ(read_file(known_hosts_path(home)), c.file);
    }
    fs::remove_all(home);
}

TEST(KnownHosts, AHostKeyThatCannotBeReadIsRefusedAndNothingIsWritten) {
    const auto home = std::filesystem::temp_directory_path() / ("ql-kh-bad-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    // The first 20 bytes of a valid key, cut off partway through.
    std::vector<std::uint8_t> truncated(ed.begin(), ed.begin() + 20);
    const std::vector<std::uint8_t> unknown_type = {0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 0};
    // An empty blob, a truncated one and one with an unknown type all get the same message, and
    // known_hosts must not exist after any of them.
    for (const auto& blob : {std::vector<std::uint8_t>{}, truncated, unknown_type}) {
        auto verified = verify_host_key(home, "alpha", 22, blob);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), "cannot read the server's host key");
        EXPECT_FALSE(std::filesystem::exists(home / ".ssh" / "known_hosts"));
    }
    std::filesystem::remove_all(home);
}
