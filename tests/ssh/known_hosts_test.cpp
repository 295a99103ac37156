#include "ssh/known_hosts.h"
#include "ssh/ssh_handles.h"
#include "support/generated_key.h"

#include <gtest/gtest.h>

#include <fstream>

#include <openssl/evp.h>
#include <openssl/hmac.h>

using namespace quillon;
using quillon::testing::generated_key_blob;

namespace {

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

    struct Case {
        std::string what;
        std::string file;
        std::string host_text;
        HostKeyOutcome outcome;
        int line = 0;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "alpha", HostKeyOutcome::Unknown},
        {"exact match", "alpha " + ed_line + "\n", "alpha", HostKeyOutcome::Match},
        {"one of several patterns", "beta,alpha,gamma " + ed_line, "alpha", HostKeyOutcome::Match},
        {"letter case matters", "alpha " + ed_line + "\n", "Alpha", HostKeyOutcome::Unknown},
        {"wildcards are literal", "*.example.com " + ed_line + "\n", "a.example.com",
         HostKeyOutcome::Unknown},
        {"a literal wildcard matches itself", "a?c " + ed_line + "\n", "a?c", HostKeyOutcome::Match},
        {"negation is literal", "!alpha " + ed_line + "\n", "alpha", HostKeyOutcome::Unknown},
        {"port form", "[alpha]:2222 " + ed_line + "\n", "[alpha]:2222", HostKeyOutcome::Match},
        {"port-22 entry does not cover another port", "alpha " + ed_line + "\n", "[alpha]:2222",
         HostKeyOutcome::Unknown},
        {"other algorithm only", "alpha " + ecdsa_line + "\n", "alpha", HostKeyOutcome::Unknown},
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
        {"marker and comment lines fall out", "@revoked alpha " + other_line + "\n# alpha " + other_line,
         "alpha", HostKeyOutcome::Unknown},
        {"carriage returns tolerated", "alpha " + ed_line + "\r\n", "alpha", HostKeyOutcome::Match},
    };
    for (const Case& c : cases) {
        auto result = lookup_known_host(c.file, c.host_text, ed);
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_EQ(result->outcome, c.outcome) << c.what;
        EXPECT_EQ(result->line, c.line) << c.what;
    }
}

TEST(KnownHosts, InvalidUtf8IsAnError) {
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    auto result = lookup_known_host("alpha ssh-ed25519 AAAA\n\xc3\x28\n", "alpha", ed);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("UTF-8"), std::string::npos);
}

TEST(KnownHosts, LearnedEntryAndItsLeadingLineFeed) {
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    const std::string tail = "[alpha]:2222 ssh-ed25519 " + base64_encode(ed) + "\n";
    EXPECT_EQ(known_hosts_entry("", true, "[alpha]:2222", ed), "\n" + tail);
    EXPECT_EQ(known_hosts_entry("x", false, "[alpha]:2222", ed), "\n" + tail);
    EXPECT_EQ(known_hosts_entry("\n", false, "[alpha]:2222", ed), tail);
}

TEST(KnownHosts, VerifyCreatesTheFolderAndFile) {
    const auto home = std::filesystem::temp_directory_path() / ("ql-kh-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    ASSERT_TRUE(verify_host_key(home, "alpha", 22, ed));
    std::ifstream in(home / ".ssh" / "known_hosts", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "\nalpha ssh-ed25519 " + base64_encode(ed) + "\n");
    ASSERT_TRUE(verify_host_key(home, "alpha", 22, ed));
    auto changed = verify_host_key(home, "alpha", 22, generated_key_blob(SSH_KEYTYPE_ED25519));
    ASSERT_FALSE(changed);
    EXPECT_EQ(
        changed.error(),
        "HOST KEY CHANGED for alpha:22 (see ~/.ssh/known_hosts line 2). Possible man-in-the-middle attack; "
        "remove the old entry if the change is expected.");
    std::filesystem::remove_all(home);
}

TEST(KnownHosts, AHostKeyThatCannotBeReadIsRefusedAndNothingIsWritten) {
    const auto home = std::filesystem::temp_directory_path() / ("ql-kh-bad-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    const auto ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    std::vector<std::uint8_t> truncated(ed.begin(), ed.begin() + 20);
    const std::vector<std::uint8_t> unknown_type = {0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 0};
    for (const auto& blob : {std::vector<std::uint8_t>{}, truncated, unknown_type}) {
        auto verified = verify_host_key(home, "alpha", 22, blob);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), "cannot read the server's host key");
        EXPECT_FALSE(std::filesystem::exists(home / ".ssh" / "known_hosts"));
    }
    std::filesystem::remove_all(home);
}
