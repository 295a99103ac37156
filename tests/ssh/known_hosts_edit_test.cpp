/*
 * Tests the known_hosts editing functions: listing the lines that hold keys with their type and
 * fingerprint, replacing one line's key, removing one line, and writing the result back through
 * edit_known_hosts. Every text test starts from the same eight-line sample and compares the result
 * with that sample rebuilt with one line swapped or dropped. Each edit names both a line number
 * and the key or fingerprint expected there, so a stale line number is refused rather than
 * changing some other line. Types and fingerprints are checked against what ssh-keygen prints. The
 * file tests check that the mode, a symlink and a concurrent writer's content survive and that no
 * extra file is left beside it.
 */
#include "ssh/known_hosts_edit.h"
#include "ssh/known_hosts.h"
#include "ssh/ssh_handles.h"
#include "support/generated_key.h"
#include "support/command_output.h"
#include "support/file_text.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace quillon;
using namespace quillon::testing;
namespace fs = std::filesystem;

namespace {

// Truncates, so each call replaces the whole file; it is used for setup and also to play another
// program writing during an edit.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct Keys {
    std::vector<std::uint8_t> old_ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    std::vector<std::uint8_t> new_ed = generated_key_blob(SSH_KEYTYPE_ED25519);
    std::vector<std::uint8_t> wildcard = generated_key_blob(SSH_KEYTYPE_ED25519);
    std::vector<std::uint8_t> ca = generated_key_blob(SSH_KEYTYPE_ED25519);
    std::vector<std::uint8_t> ecdsa = generated_key_blob(SSH_KEYTYPE_ECDSA_P256);
    std::vector<std::uint8_t> rsa = generated_key_blob(SSH_KEYTYPE_RSA, 2048);
};

// A function-local static generates the keys once per process (the RSA key is the slow one), so
// all tests and sample_lines share the same blobs.
const Keys& keys() {
    static const Keys k;
    return k;
}

// A hashed host field used verbatim; the tests only need it kept byte-for-byte, never what it
// names.
const std::string hashed = "|1|AQIDBAUGBwgJCgsMDQ4PEBESExQ=|xN9mb4sCrZzk3b0Vw3QnX6u1Zf4=";

// The "type base64" key field as it appears on a known_hosts line, used only for ED25519 blobs.
std::string ed(const std::vector<std::uint8_t>& blob) { return "ssh-ed25519 " + base64_encode(blob); }

// A file with a comment, a hashed entry, a wildcard, a marker line, a plain entry with a
// comment and CRLF, an empty line, an ECDSA entry and a last line without a line feed.
std::vector<std::string> sample_lines() {
    // Counting from 1, the lines are: 1 comment, 2 hashed, 3 wildcard, 4 @cert-authority, 5 CRLF
    // with comment, 6 empty, 7 ECDSA on port 2222, 8 without a line feed; every expected line
    // number below refers to this order.
    const Keys& k = keys();
    return {
        "# my hosts\n",
        hashed + " " + ed(k.old_ed) + "\n",
        "*.example.org " + ed(k.wildcard) + "\n",
        "@cert-authority *.corp " + ed(k.ca) + "\n",
        "alpha,10.0.0.1 " + ed(k.old_ed) + " laptop key\r\n",
        "\n",
        "[beta]:2222 ecdsa-sha2-nistp256 " + base64_encode(k.ecdsa) + "\n",
        "gamma ssh-rsa " + base64_encode(k.rsa),
    };
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line;
    return text;
}

// The sample with line `n` (from 1) replaced by `text`.
std::string sample_with(int n, const std::string& text) {
    auto lines = sample_lines();
    lines[static_cast<std::size_t>(n) - 1] = text;
    return joined(lines);
}

}  // namespace

// For each key type, ssh-keygen -lf must print our fingerprint between spaces and end the line
// with our type name in parentheses.
TEST(KnownHostsEdit, TypeAndFingerprintAreWhatSshKeygenPrints) {
    const fs::path folder = fresh_test_folder("khedit");
    fs::create_directories(folder);
    const std::vector<std::vector<std::uint8_t>> blobs = {keys().old_ed, keys().ecdsa, keys().rsa};
    for (const auto& blob : blobs) {
        const fs::path pub = folder / "key.pub";
        // The public-key file form is "algorithm base64 comment", where key_algorithm gives the
        // first field and "c" is a throwaway comment.
        write_bytes(pub, key_algorithm(blob) + " " + base64_encode(blob) + " c\n");
        const std::string printed = command_output("ssh-keygen -lf " + pub.string());
        EXPECT_NE(printed.find(" " + key_fingerprint(blob) + " "), std::string::npos) << printed;
        EXPECT_TRUE(printed.ends_with(" (" + key_type_name(blob) + ")\n")) << printed;
    }
    EXPECT_EQ(key_type_name(keys().old_ed), "ED25519");
    EXPECT_EQ(key_type_name(keys().ecdsa), "ECDSA");
    EXPECT_EQ(key_type_name(keys().rsa), "RSA");
    // A three-byte blob that holds no readable type gives an empty name rather than an error.
    EXPECT_EQ(key_type_name({1, 2, 3}), "");
    fs::remove_all(folder);
}

TEST(KnownHostsEdit, ListsTheLinesThatHoldKeys) {
    const auto entries = list_known_hosts(joined(sample_lines()));
    struct Want {
        int line;
        std::string marker, hosts, type;
        std::vector<std::uint8_t> key;
    };
    const Keys& k = keys();
    const std::vector<Want> want = {
        {2, "", hashed, "ED25519", k.old_ed},
        {3, "", "*.example.org", "ED25519", k.wildcard},
        {4, "@cert-authority", "*.corp", "ED25519", k.ca},
        {5, "", "alpha,10.0.0.1", "ED25519", k.old_ed},
        {7, "", "[beta]:2222", "ECDSA", k.ecdsa},
        {8, "", "gamma", "RSA", k.rsa},
    };
    ASSERT_EQ(entries.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(entries[i].line, want[i].line);
        EXPECT_EQ(entries[i].marker, want[i].marker);
        EXPECT_EQ(entries[i].hosts, want[i].hosts);
        EXPECT_EQ(entries[i].type, want[i].type);
        EXPECT_EQ(entries[i].fingerprint, key_fingerprint(want[i].key));
    }
    EXPECT_TRUE(list_known_hosts("").empty());
    // Comment lines, a line with no key, and a key whose base64 does not decode all give no entry
    // rather than an error.
    EXPECT_TRUE(list_known_hosts("# only\nbroken line\nhost ssh-ed25519 notbase64!\n").empty());
}

TEST(KnownHostsEdit, ReplacingAKeyChangesOnlyItsLine) {
    const Keys& k = keys();
    const std::string text = joined(sample_lines());
    struct Case {
        std::string what;
        int line;
        std::vector<std::uint8_t> old_key, new_key;
        std::optional<std::string> result;  // none: refused, the text unchanged
    };
    const std::vector<Case> cases = {
        {"hashed entry stays hashed", 2, k.old_ed, k.new_ed,
         sample_with(2, hashed + " " + ed(k.new_ed) + "\n")},
        {"plain entry keeps hosts, comment and CRLF", 5, k.old_ed, k.new_ed,
         sample_with(5, "alpha,10.0.0.1 " + ed(k.new_ed) + " laptop key\r\n")},
        {"the type follows the new key", 7, k.ecdsa, k.new_ed,
         sample_with(7, "[beta]:2222 " + ed(k.new_ed) + "\n")},
        {"last line without a line feed", 8, k.rsa, k.new_ed, sample_with(8, "gamma " + ed(k.new_ed))},
        {"a marker line keeps its marker", 4, k.ca, k.new_ed,
         sample_with(4, "@cert-authority *.corp " + ed(k.new_ed) + "\n")},
        {"the line holds another key by now", 3, k.old_ed, k.new_ed, std::nullopt},
        {"a comment line", 1, k.old_ed, k.new_ed, std::nullopt},
        {"an empty line", 6, k.old_ed, k.new_ed, std::nullopt},
        {"past the end", 9, k.old_ed, k.new_ed, std::nullopt},
        {"line zero", 0, k.old_ed, k.new_ed, std::nullopt},
    };
    for (const Case& c : cases) {
        auto replaced = replace_known_host_key(text, c.line, c.old_key, c.new_key);
        if (c.result) {
            ASSERT_TRUE(replaced) << c.what << ": " << replaced.error();
            EXPECT_EQ(*replaced, *c.result) << c.what;
        } else {
            ASSERT_FALSE(replaced) << c.what;
            // Every refusal gives the same text naming the requested line, whether the line is out
            // of range, keyless or holds another key.
            EXPECT_EQ(replaced.error(),
                      "known_hosts line " + std::to_string(c.line) +
                          " no longer holds that key (the file changed meanwhile); nothing was "
                          "changed")
                << c.what;
        }
    }
}

// Removal finds the line by fingerprint, not by key blob, and refuses just as a replacement does.
TEST(KnownHostsEdit, RemovingTakesOutOneLineWithItsEnd) {
    const Keys& k = keys();
    const std::string text = joined(sample_lines());
    auto without = [](int n) {
        auto lines = sample_lines();
        lines.erase(lines.begin() + (n - 1));
        return joined(lines);
    };
    struct Case {
        std::string what;
        int line;
        std::string fingerprint;
        std::optional<std::string> result;
    };
    const std::vector<Case> cases = {
        {"hashed", 2, key_fingerprint(k.old_ed), without(2)},
        {"wildcard", 3, key_fingerprint(k.wildcard), without(3)},
        {"marker", 4, key_fingerprint(k.ca), without(4)},
        {"CRLF line", 5, key_fingerprint(k.old_ed), without(5)},
        {"last line without a line feed", 8, key_fingerprint(k.rsa), without(8)},
        {"another key by now", 3, key_fingerprint(k.old_ed), std::nullopt},
        {"a comment", 1, key_fingerprint(k.old_ed), std::nullopt},
        {"past the end", 9, key_fingerprint(k.old_ed), std::nullopt},
    };
    for (const Case& c : cases) {
        auto removed = remove_known_host(text, c.line, c.fingerprint);
        if (c.result) {
            ASSERT_TRUE(removed) << c.what << ": " << removed.error();
            EXPECT_EQ(*removed, *c.result) << c.what;
        } else {
            ASSERT_FALSE(removed) << c.what;
            // Only the shared part of the refusal text is checked.
            EXPECT_NE(removed.error().find("the file changed meanwhile"), std::string::npos)
                << removed.error();
        }
    }
}

TEST(KnownHostsEdit, FileIsReplacedWholeKeepingItsModeAndLink) {
    const fs::path folder = fresh_test_folder("khedit");
    fs::create_directories(folder / "real");
    const fs::path real = folder / "real" / "known_hosts";
    const fs::path link = folder / "known_hosts";
    write_bytes(real, joined(sample_lines()));
    // The target's mode becomes owner read/write plus group read (0640), which must survive the
    // edit.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, link);
    const Keys& k = keys();

    // The callback gets the text read from the file, and what it returns is written back.
    auto edited = edit_known_hosts(
        link, [&](std::string_view text) { return replace_known_host_key(text, 5, k.old_ed, k.new_ed); });
    ASSERT_TRUE(edited) << edited.error();
    // The link is still a link, so the new content went to the target rather than replacing the
    // link with a regular file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), sample_with(5, "alpha,10.0.0.1 " + ed(k.new_ed) + " laptop key\r\n"));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "real"), fs::directory_iterator()), 1);

    // A refused edit writes nothing.
    const std::string before = read_file(real);
    auto refused = edit_known_hosts(
        link, [&](std::string_view text) { return replace_known_host_key(text, 5, k.old_ed, k.new_ed); });
    EXPECT_FALSE(refused);
    EXPECT_EQ(read_file(real), before);
    fs::remove_all(folder);
}

TEST(KnownHostsEdit, AFileWrittenDuringTheEditIsNotOverwritten) {
    const fs::path folder = fresh_test_folder("khedit");
    fs::create_directories(folder);
    const fs::path path = folder / "known_hosts";
    write_bytes(path, joined(sample_lines()));
    const std::string other = joined(sample_lines()) + "\ndelta " + ed(keys().new_ed) + "\n";
    // The callback rewrites the file after edit_known_hosts has read it, so the text it edits is
    // stale; the edit has to notice that the file no longer holds what was read.
    auto edited = edit_known_hosts(path, [&](std::string_view text) {
        write_bytes(path, other);  // another program appends while we edit
        return remove_known_host(text, 3, key_fingerprint(keys().wildcard));
    });
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), "known_hosts changed while it was being edited; nothing was changed");
    // The other writer's text survives, and the directory count of 1 shows no leftover file beside
    // it.
    EXPECT_EQ(read_file(path), other);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}
