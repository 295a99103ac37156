/*
 * Tests the minisign verification code against keys and signatures made by the external minisign
 * tool, so both the minisign and base64 commands must be on the path. Each test gets a fresh
 * folder holding two generated key pairs, key and other, and a package of 200019 bytes. sign runs
 * the tool and returns the signature text, and the parse functions turn that text into
 * MinisignSignature and MinisignKey values. Verification runs in two steps: verify_minisign_ahead
 * checks everything that does not need the package, before any byte is read. verify_file then
 * hashes the file in pieces and passes the finished hash to verify_minisign_hash.
 */
#include "platform/minisign.h"
#include "support/file_text.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillon {
namespace {

namespace fs = std::filesystem;

// The tool's standard output is thrown away, and a nonzero exit fails the test. The ASSERT returns
// only from this helper, so the caller keeps running after a failure.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
}

// A key pair made by the minisign tool for this test, and a package it signs.
class MinisignTest : public ::testing::Test {
protected:
    // Runs before every test. It needs a folder from fresh_test_folder, so the key files and
    // signatures of one test are never read by another.
    void SetUp() override {
        folder = testing::fresh_test_folder("minisign");
        fs::create_directories(folder);
        // -W makes a key with no password, so the tool does not stop to ask for one.
        make_key("key");
        make_key("other");
        package = folder / "package.tar.gz";
        // The package is 200000 'q' bytes plus a 19-byte tail, 200019 bytes in all, so it spans
        // many hashing pieces.
        testing::write_file(package, std::string(200000, 'q') + "the package's bytes");
    }
    void TearDown() override { fs::remove_all(folder); }

    // Writes name.pub and name.key into the folder.
    void make_key(const std::string& name) {
        run("minisign -G -W -p " + (folder / (name + ".pub")).string() + " -s " +
            (folder / (name + ".key")).string());
    }
    // The signature file's text; `legacy` signs the bytes themselves ("Ed"), else their hash ("ED").
    std::string sign(const std::string& key, bool legacy, const fs::path& file) {
        // Every signature goes to the same path. Removing it first means a run that writes nothing
        // cannot leave an earlier signature to be read.
        const fs::path signature = folder / "package.minisig";
        fs::remove(signature);
        // -t sets the trusted comment that the signature covers. -x names the output file and -m
        // the signed file.
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (folder / (key + ".key")).string() +
            " -t 'quillon 1.2.0' -x " + signature.string() + " -m " + file.string());
        return testing::read_file(signature);
    }
    // Checks `signature` against the file's hash, fed in uneven pieces as a download comes.
    static Result<void> verify_file(const MinisignKey& key, const MinisignSignature& signature,
                                    const fs::path& file) {
        // The pieces are 7919 bytes each. For the 200019-byte package that gives 25 full pieces
        // and a last piece of 2044 bytes, which min cuts to the bytes that remain.
        const std::string bytes = testing::read_file(file);
        MinisignHash hash;
        for (std::size_t at = 0; at < bytes.size(); at += 7919) {
            hash.update({reinterpret_cast<const std::uint8_t*>(bytes.data()) + at,
                         std::min<std::size_t>(7919, bytes.size() - at)});
        }
        return verify_minisign_hash(key, signature, hash.finish());
    }
    // If parsing fails, this returns a default MinisignKey after recording the failure, so the
    // caller's checks still run and fail too.
    MinisignKey key(const std::string& name) {
        auto parsed = parse_minisign_public_key(testing::read_file(folder / (name + ".pub")));
        EXPECT_TRUE(parsed) << parsed.error();
        return parsed ? *parsed : MinisignKey{};
    }

    fs::path folder;
    fs::path package;
};

// The same signature is checked against the right bytes, against bytes with one extra '!' at the
// end, against the other key, and against a key id or comment that has been changed.
TEST_F(MinisignTest, APreHashedSignatureVerifiesItsFileHashedInPiecesAndRefusesOtherBytesKeysAndComments) {
    const fs::path other_bytes = folder / "other.tar.gz";
    testing::write_file(other_bytes, testing::read_file(package) + "!");
    auto signature = parse_minisign_signature(sign("key", false, package));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(signature->prehashed);
    EXPECT_EQ(signature->trusted_comment, "quillon 1.2.0");

    // Needs only the key and the signature, so it passes before any package byte is hashed.
    EXPECT_TRUE(verify_minisign_ahead(key("key"), *signature));
    auto good = verify_file(key("key"), *signature, package);
    EXPECT_TRUE(good) << good.error();

    auto other = verify_file(key("key"), *signature, other_bytes);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "the update's signature does not match the package");

    // Both steps refuse a key whose id differs, with the same text.
    for (const auto& wrong_key :
         {verify_minisign_ahead(key("other"), *signature), verify_file(key("other"), *signature, package)}) {
        ASSERT_FALSE(wrong_key);
        EXPECT_EQ(wrong_key.error(), "the update is signed with another key");
    }

    // Another key that claims the signer's key id, and a comment not the one signed.
    MinisignKey impostor = key("other");
    impostor.key_id = key("key").key_id;
    auto altered = *signature;
    altered.trusted_comment = "quillon 9.9.9";
    for (const auto& refused :
         {verify_minisign_ahead(impostor, *signature), verify_file(impostor, *signature, package),
          verify_minisign_ahead(key("key"), altered), verify_file(key("key"), altered, package)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "the update signature's trusted comment has been altered or was signed with another key");
    }
}

// The -l form is still parsed, with prehashed false. Both steps refuse it, the early one before
// anything is hashed.
TEST_F(MinisignTest, ALegacySignatureIsReadButRefusedBeforeAnyByteIsHashed) {
    auto signature = parse_minisign_signature(sign("key", true, package));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_FALSE(signature->prehashed);
    for (const auto& refused :
         {verify_minisign_ahead(key("key"), *signature), verify_file(key("key"), *signature, package)}) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(),
                  "the update's signature is of minisign's legacy form, which the updater does not accept: "
                  "packages are signed pre-hashed (minisign -S without -l)");
    }
}

TEST_F(MinisignTest, PublicKeyReadsAsBuildSettingKeyFileAndKeyLine) {
    const std::string file = testing::read_file(folder / "key.pub");
    // The key line is the 56 characters after the first newline, skipping the comment line.
    const std::string line = file.substr(file.find('\n') + 1, 56);
    const std::string encoded = [&] {
        // The build setting's form: the Base64 text of the whole key file.
        const fs::path out = folder / "key.b64";
        const std::string command = "base64 -w0 " + (folder / "key.pub").string() + " > " + out.string();
        EXPECT_EQ(std::system(command.c_str()), 0);
        return testing::read_file(out);
    }();
    // 152 characters, or a few fewer when the tool writes a key id with leading zeros short.
    ASSERT_GE(encoded.size(), 140u);
    ASSERT_LE(encoded.size(), 152u);
    const MinisignKey expected = key("key");
    // The four accepted forms are the build-setting Base64, the whole file, the bare key line, and
    // that line with spaces around it and a trailing newline. All four must give the same key and
    // key id.
    for (const std::string& text : {encoded, file, line, "  " + line + "\n"}) {
        auto parsed = parse_minisign_public_key(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error();
        EXPECT_EQ(parsed->key, expected.key);
        EXPECT_EQ(parsed->key_id, expected.key_id);
    }
    // Refused forms are: empty text, a short prefix, a line cut to 40 characters, 152 'A'
    // characters, and a file whose key line is not Base64.
    for (const std::string& bad :
         {std::string(), std::string("RWS"), line.substr(0, 40), std::string(152, 'A'),
          std::string("untrusted comment: x\nnot base64!\n")}) {
        auto parsed = parse_minisign_public_key(bad);
        EXPECT_FALSE(parsed) << bad;
    }
}

TEST_F(MinisignTest, MalformedSignaturesAreRefusedWithTheirReason) {
    // A pre-hashed signature file has four lines: an untrusted comment, the signature, the trusted
    // comment line, and the global signature. Each case below breaks one of them.
    const std::string good = sign("key", false, package);
    ASSERT_TRUE(parse_minisign_signature(good));
    std::vector<std::string> lines;
    std::istringstream split(good);
    for (std::string line; std::getline(split, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    // Copies the lines, replaces one, and joins them again with '\n'.
    const auto with_line = [&](std::size_t index, const std::string& replacement) {
        auto copy = lines;
        copy[index] = replacement;
        std::string text;
        for (const auto& line : copy) text += line + "\n";
        return text;
    };
    // "Ex" in place of "ED": the same length, an unknown algorithm.
    std::string unknown = lines[1];
    unknown.replace(0, 4, "RXh4");  // Base64 of "Exx" → first two bytes "Ex"
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "the update's signature is missing"},
        {" \n", "the update's signature is missing"},
        {"not a signature", "the update's signature is malformed"},
        {lines[0] + "\n" + lines[1] + "\n", "the update's signature is malformed"},
        {with_line(1, "%%%%"), "the update's signature is malformed"},
        {with_line(1, lines[1].substr(0, 40)), "the update's signature is malformed"},
        {with_line(2, "comment: quillon 1.2.0"), "the update's signature is malformed"},
        {with_line(3, lines[3].substr(4)), "the update's signature is malformed"},
        {with_line(1, unknown), "the update's signature uses an unknown algorithm"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_minisign_signature(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
    // Windows line ends are read as well.
    std::string crlf;
    // The same four lines with CRLF endings must parse and still verify against the package.
    for (const auto& line : lines) crlf += line + "\r\n";
    auto parsed = parse_minisign_signature(crlf);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(verify_file(key("key"), *parsed, package));
}

}  // namespace
}  // namespace quillon
