// The OpenSSH config reader. OpenSSH's own client is the oracle: for every host of a table of
// configs, and every hop of its ProxyJump (run by ssh as `ssh -l user -p port hop`), what the
// reader resolves equals what `ssh -G` prints, and the identity file path equals the one
// `ssh -v` loads. Bad input is a table of its own: what can be read is listed, and every fault
// is a problem naming its file and line.

#include "servers/ssh_config.h"
#include "support/ssh_oracle.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

// Parent folders are created first, and binary mode keeps NULs and high bytes exactly as given.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using quillon::testing::account;
using quillon::testing::first;
using quillon::testing::hop_options;
using quillon::testing::ssh_g;
using quillon::testing::ssh_identity;

// A hop reduced to comparable values: a missing user becomes "" and a missing port becomes 0.
struct Hop {
    std::string user, host;
    int port;
    bool operator==(const Hop&) const = default;
};

// Empty and `none` both mean no jump, so an unset value from the reader compares equal to the
// oracle's. A parse failure is recorded and yields no hops.
std::vector<Hop> hops_of(const std::string& value) {
    std::vector<Hop> out;
    if (value.empty() || value == "none") return out;
    auto hops = parse_proxy_jump(value);
    EXPECT_TRUE(hops) << value << ": " << hops.error();
    if (!hops) return out;
    for (const JumpHop& hop : *hops) out.push_back({hop.user.value_or(""), hop.host, hop.port.value_or(0)});
    return out;
}

SshConfigEnvironment environment(const fs::path& home) { return quillon::testing::oracle_environment(home); }

struct OracleCase {
    std::string name;
    // `{dir}` lets Include lines name absolute paths inside a folder known only at run time.
    std::map<std::string, std::string> files;  // relative to the test folder; "{dir}" stands for the folder
    std::vector<std::string> hosts;            // the concrete names, in order
    // Only these hosts must have `identity_file` set. For all others the reader must leave it
    // empty.
    std::vector<std::string> with_identity;    // hosts whose IdentityFile the config sets
};

// A failing case names itself rather than its bytes.
void PrintTo(const OracleCase& c, std::ostream* out) { *out << c.name; }

class SshConfigOracle : public ::testing::TestWithParam<OracleCase> {};

// The search resumes after the inserted text, so a replacement that contains `from` cannot be
// matched again and loop forever.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_P(SshConfigOracle, EveryHostResolvesAsSshDoes) {
    const OracleCase& c = GetParam();
    const fs::path folder = quillon::testing::fresh_test_folder("sshcfg");
    for (const auto& [name, text] : c.files)
        write(folder / name, replace_all(text, "{dir}", folder.string()));
    const fs::path file = folder / "config";

    // Home is the real account's home folder, so `~` and `%d` expand to the same place for the
    // reader and for ssh.
    const auto config = SshConfig::read(file, environment(account().pw_dir));
    // The message is built only when the check fails, and then `problems()` is non-empty, so
    // `front()` is valid.
    EXPECT_TRUE(config.problems().empty()) << config.problems().front();
    std::vector<std::string> aliases;
    for (const SshConfigHost& host : config.hosts()) aliases.push_back(host.alias);
    // Only concrete names are listed, in order of first appearance. Patterns such as `*.internal`,
    // `!bad` and `*` give no host of their own.
    EXPECT_EQ(aliases, c.hosts);

    // `name` resolved as ssh resolves it when run with `options`.
    const auto expect_as_ssh = [&](const SshConfigHost& host, const std::string& name,
                                   const std::vector<std::string>& options) {
        const auto oracle = ssh_g(folder, file, name, options);
        ASSERT_FALSE(oracle.empty());
        EXPECT_EQ(host.host, first(oracle, "hostname"));
        EXPECT_EQ(std::to_string(host.port), first(oracle, "port"));
        EXPECT_EQ(host.user, first(oracle, "user"));
        EXPECT_EQ(hops_of(host.proxy_jump.value_or("")), hops_of(first(oracle, "proxyjump")));
        // An absent ProxyCommand or HostKeyAlias compares as an empty string.
        EXPECT_EQ(host.proxy_command ? host.proxy_command->value : "", first(oracle, "proxycommand"));
        EXPECT_EQ(host.host_key_alias ? host.host_key_alias->value : "", first(oracle, "hostkeyalias"));
        const bool sets_identity =
            std::find(c.with_identity.begin(), c.with_identity.end(), name) != c.with_identity.end();
        // Without one in the config ssh prints its defaults; the reader names none.
        ASSERT_EQ(host.identity_file.has_value(), sets_identity);
        if (sets_identity) {
            EXPECT_EQ(*host.identity_file, ssh_identity(folder, file, name, options));
        }
    };
    for (const SshConfigHost& host : config.hosts()) {
        SCOPED_TRACE(host.alias);
        expect_as_ssh(host, host.alias, {});
        if (!host.proxy_jump) continue;
        auto hops = parse_proxy_jump(*host.proxy_jump);
        ASSERT_TRUE(hops) << hops.error();
        for (const JumpHop& hop : *hops) {
            SCOPED_TRACE("hop " + hop.host);
            // Each hop is resolved as its own host, with the jump's user and port given as
            // `options`, the way ssh runs the hop.
            expect_as_ssh(config.resolve_hop(hop), hop.host, hop_options(hop));
        }
    }
    fs::remove_all(folder);
}

// The cases cover first value wins across blocks, negated and wildcard patterns, keyword case, `=`
// syntax and quotes, every file token, glob and conditional Includes (hidden and non-matching
// files skipped), ProxyJump forms including `none` and bracketed addresses, and ProxyCommand
// overriding or yielding to ProxyJump.
INSTANTIATE_TEST_SUITE_P(
    Configs, SshConfigOracle,
    ::testing::Values(OracleCase{"SeveralNamesFirstValueWinsAndDefaults",
                                 {{"config",
                                   "# servers\n"
                                   "Host web db\n"
                                   "    HostName %h.internal\n"
                                   "    Port 2201\n"
                                   "Host db\n"
                                   "    Port 2202\n"
                                   "    User dbadmin # the owner\n"
                                   "Host *.internal !bad\n"
                                   "    User nobody\n"
                                   "Host *\n"
                                   "    User everyone\n"
                                   "    IdentityFile ~/.ssh/id_%r@%h:%p\n"
                                   "    IdentityFile ~/.ssh/second\n"}},
                                 {"web", "db"},
                                 {"web", "db"}},
                      OracleCase{"EqualsSyntaxQuotesAndKeywordCase",
                                 {{"config",
                                   "Host=quoted\n"
                                   "  HOSTNAME = \"Example.ORG\"\n"
                                   "  user=\"john smith\"\n"
                                   "  IdentityFile \"~/keys/my key\"\n"
                                   "  pOrT =2222\n"
                                   "Host UPPER\n"
                                   "\tIdentityFile=/abs/%%/k_%n\n"}},
                                 {"quoted", "UPPER"},
                                 {"quoted", "UPPER"}},
                      OracleCase{"AllFileTokens",
                                 {{"config",
                                   "Host tok\n"
                                   "  HostName srv-%h\n"
                                   "  User ann\n"
                                   "  Port 2022\n"
                                   "  HostKeyAlias alias-of-tok\n"
                                   "  IdentityFile %d/k/%u-%i-%L-%l-%n-%h-%r-%p-%k-100%%\n"}},
                                 {"tok"},
                                 {"tok"}},
                      OracleCase{"IncludesGlobsAndConditionalIncludes",
                                 {{"config",
                                   "Include {dir}/conf.d/*.conf\n"
                                   "Host cond\n"
                                   "  Include {dir}/cond.conf\n"
                                   "Host other\n"
                                   "  User o\n"
                                   "  Include {dir}/other.conf\n"
                                   "Host *\n"
                                   "  Include {dir}/tail.conf\n"},
                                  {"conf.d/10-a.conf",
                                   "Host a1\n  HostName one.example\nHost shared\n  Port 2001\n"},
                                  {"conf.d/20-b.conf", "Host b1 shared\n  User b\n  Port 2002\n"},
                                  {"conf.d/.hidden.conf", "Host hidden\n"},
                                  {"conf.d/notes.txt", "Host nottxt\n"},
                                  {"cond.conf", "HostName cond.example\nHost inner\n  User inneruser\n"},
                                  {"other.conf", "Port 2999\nHost a1\n  User not-for-a1\n"},
                                  {"tail.conf", "IdentityFile ~/tail_%n\n"}},
                                 {"a1", "shared", "b1", "cond", "inner", "other"},
                                 {"a1", "shared", "b1", "cond", "inner", "other"}},
                      OracleCase{"ProxyJumpForms",
                                 {{"config",
                                   "Host t1\n  ProxyJump j1,bob@j2:2022\n"
                                   "Host t2\n  ProxyCommand nc %h %p\n  ProxyJump j1\n"
                                   "Host t3\n  ProxyJump none\n"
                                   "Host t4\n  ProxyJump ssh://carol@[10.0.0.1]:2200\n"
                                   "Host t5\n  ProxyJump 10.0.0.2\n"
                                   "Host j1\n  HostName jump.example\n"
                                   "Host *\n  ProxyJump j1\n"}},
                                 {"t1", "t2", "t3", "t4", "t5", "j1"},
                                 {}},
                      // ssh runs a hop as `ssh -l user -p port hop`: the jump's user and port are
                      // the hop's %r and %p, not the target's or the hop's own Port.
                      OracleCase{"JumpHopsTakeTheUserAndPortOfTheJump",
                                 {{"config",
                                   "Host target\n"
                                   "  HostName 10.1.2.3\n"
                                   "  User deploy\n"
                                   "  ProxyJump jumper@alpha:2222,beta:2200\n"
                                   "Host alpha beta\n"
                                   "  HostName %h.example\n"
                                   "  Port 2022\n"
                                   "Host beta\n"
                                   "  User betauser\n"
                                   "Host *\n"
                                   "  User deploy\n"
                                   "  IdentityFile %d/.ssh/id_%h_%r_%p_%n_%u\n"}},
                                 {"target", "alpha", "beta"},
                                 {"target", "alpha", "beta"}},
                      OracleCase{"ProxyCommandForms",
                                 {{"config",
                                   "Host c1\n  ProxyCommand nc %h %p # through a relay\n"
                                   "Host c2\n  ProxyCommand none\n  ProxyJump j1\n"
                                   "Host c3\n  ProxyJump none\n"
                                   "Host c3 c4\n  ProxyCommand = \"nc\"  'x y'\n"
                                   "Host c5\n  ProxyJump j1\n  ProxyCommand nc j1\n"
                                   "Host c6\n  ProxyCommand NONE\n  HostKeyAlias c6-key\n"
                                   "Host *\n  ProxyCommand nc fallback %h\n"}},
                                 {"c1", "c2", "c3", "c4", "c5", "c6"},
                                 {}}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return info.param.name; });

// ---- bad input ------------------------------------------------------------------------------

struct BadCase {
    std::string name;
    std::map<std::string, std::string> files;  // "config" is read
    std::vector<std::string> hosts;            // what can still be read
    // Each entry must match the problem at the same index. Every part between bars must occur in
    // that problem's text.
    std::vector<std::string> problems;         // per problem, in order: texts it contains, split by "|"
    // These are checked after all problems. A rejected User line leaves the fallback user `me`.
    std::map<std::string, std::string> users;  // alias → expected user
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class SshConfigBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(SshConfigBadInput, ReadsWhatItCanAndNamesTheRest) {
    const BadCase& c = GetParam();
    const fs::path folder = quillon::testing::fresh_test_folder("sshbad");
    // Files go under `.ssh` of the test folder, which also serves as home, so relative Includes
    // resolve there.
    for (const auto& [name, text] : c.files) write(folder / ".ssh" / name, text);

    auto env = environment(folder);
    // A fixed local user makes the default user predictable: hosts with no valid User line get
    // `me`.
    env.local_user = "me";
    const auto config = SshConfig::read(folder / ".ssh" / "config", env);
    std::vector<std::string> aliases;
    for (const SshConfigHost& host : config.hosts()) aliases.push_back(host.alias);
    EXPECT_EQ(aliases, c.hosts);
    // The count must match exactly, so an extra or a missing problem fails before texts are
    // compared.
    ASSERT_EQ(config.problems().size(), c.problems.size()) << ::testing::PrintToString(config.problems());
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
        std::size_t start = 0;
        // `<=` lets a part after a trailing bar, or the whole text when there is no bar, be
        // checked. For `a|b` (size 3) this checks "a" (bar 1), then "b" (bar 3), then stops at
        // start 4.
        while (start <= c.problems[i].size()) {
            const std::size_t bar = std::min(c.problems[i].find('|', start), c.problems[i].size());
            const std::string part = c.problems[i].substr(start, bar - start);
            EXPECT_NE(config.problems()[i].find(part), std::string::npos)
                << config.problems()[i] << " lacks " << part;
            start = bar + 1;
        }
    }
    for (const auto& [alias, user] : c.users) {
        auto it = std::find(aliases.begin(), aliases.end(), alias);
        ASSERT_NE(it, aliases.end()) << alias;
        // The alias position maps back to the same index in `hosts()`, since `aliases` was built
        // from it in order.
        EXPECT_EQ(config.hosts()[static_cast<std::size_t>(it - aliases.begin())].user, user) << alias;
    }
    fs::remove_all(folder);
}

std::string junk() {
    // Fifty lines of bytes that are not text: NULs and bytes that are no UTF-8.
    std::string bytes;
    for (int line = 0; line < 50; ++line) {
        // The length 6 is needed because a C string would end at the embedded NUL.
        bytes += std::string("Host \0", 6);
        // Every byte has the high bit set, so none is ASCII, and the values vary with line and
        // position.
        for (int i = 0; i < 40; ++i) bytes += static_cast<char>(0x80 + (line * 31 + i * 7) % 128);
        bytes += '\n';
    }
    return bytes;
}

// Each file includes the next one by a relative name.
std::string include_chain(int n) { return "Include deep" + std::to_string(n) + "\n"; }

// `config` includes deep1, each deepN includes deepN+1, and deep20 names deep21, which does not
// exist. With the depth limit the chain stops at deep16, so deep17 to deep20 are never read. Hosts
// come deepest first because each file's Include line precedes its Host line.
std::map<std::string, std::string> deep_files() {
    std::map<std::string, std::string> files{{"config", include_chain(1) + "Host top\n"}};
    for (int i = 1; i <= 20; ++i)
        files["deep" + std::to_string(i)] = include_chain(i + 1) + "Host d" + std::to_string(i) + "\n";
    return files;
}

// Each problem starts with the file's name and line. The junk case shows that twenty problems are
// listed and the rest are summarized in one line. Includes that recurse or nest too deep are
// refused at the Include line, while everything already read is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SshConfigBadInput,
    ::testing::Values(
        BadCase{"UnknownKeyword",
                {{"config", "Host a\n  Frobnicate yes\n  User u\n"}},
                {"a"},
                {"config line 2: unknown keyword \"frobnicate\""},
                {{"a", "u"}}},
        BadCase{"IgnoreUnknownSilencesIt",
                {{"config", "IgnoreUnknown Frob*,x\nHost a\n  Frobnicate yes\n"}},
                {"a"},
                {},
                {}},
        BadCase{"MissingInclude",
                {{"config", "Include nothere.conf extra.conf\nInclude conf.d/*.conf\nHost a\n"},
                 {"extra.conf", "Host fromextra\n  User x\n"}},
                {"fromextra", "a"},
                {"config line 1: Include |nothere.conf: no such file",
                 "config line 2: Include conf.d/*.conf: no file matches"},
                {{"fromextra", "x"}, {"a", "me"}}},
        BadCase{"RecursiveInclude",
                {{"config", "Include config\nInclude one\nHost a\n"},
                 {"one", "Include two\nHost b\n"},
                 {"two", "Include one\nHost c\n"}},
                {"c", "b", "a"},
                {"config line 1: Include |config: recursive include",
                 "two line 1: Include |one: recursive include"},
                {}},
        BadCase{"HostWithoutName",
                {{"config", "Host a\n  User ua\nHost\n  User nobody-gets-this\nHost b\n"}},
                {"a", "b"},
                {"config line 3: Host without a name"},
                {{"a", "ua"}, {"b", "me"}}},
        BadCase{"VeryLongLine",
                {{"config", "Host a\n  User " + std::string(100000, 'x') + "\nHost b\n  User ub\n"}},
                {"a", "b"},
                {"config line 2: longer than 16384 bytes"},
                {{"a", "me"}, {"b", "ub"}}},
        BadCase{"BinaryJunk",
                {{"config", "Host ok\n  User fine\n" + junk() + "\nHost after\n"}},
                {"ok", "after"},
                {"not text", "not text", "not text",
                 "not text", "not text", "not text",
                 "not text", "not text", "not text",
                 "not text", "not text", "not text",
                 "not text", "not text", "not text",
                 "not text", "not text", "not text",
                 "not text", "not text", "config: more problems not listed"},
                {{"ok", "fine"}}},
        BadCase{"MatchBlocksAreNotApplied",
                {{"config", "Match host a\n  User m\nHost a\n  Port 2\n"}},
                {"a"},
                {"config line 1: Match blocks are not applied"},
                {{"a", "me"}}},
        BadCase{
            "BadValues",
            {{"config",
              "Host a\n  Port 99999\n  Port 22x\n  User \"unclosed\n  User two words\n  ProxyJump x:\n"
              "  HostName\n"}},
            {"a"},
            {"config line 2: Port \"99999\"", "config line 3: Port \"22x\"",
             "config line 4: unbalanced quotes", "config line 5: more than one value",
             "config line 6: ProxyJump \"x:\" has an empty port", "config line 7: no value after hostname"},
            {{"a", "me"}}},
        BadCase{"UnsupportedToken",
                {{"config", "Host a\n  HostName %x\n  IdentityFile ~/k%C\n"}},
                {"a"},
                {"config line 2: HostName uses the token %x|a uses its own name",
                 "config line 3: IdentityFile uses the token %C"},
                {}},
        BadCase{"MissingTopFile", {}, {}, {"config: no such file"}, {}},
        BadCase{"IncludesNestedTooDeep",
                deep_files(),
                {"d16", "d15", "d14", "d13", "d12", "d11", "d10", "d9", "d8", "d7", "d6", "d5", "d4", "d3",
                 "d2", "d1", "top"},
                {"deep16 line 1: Include |deep17: includes nested more than 16 deep"},
                {}}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// `~` expands to the home folder, and a relative Include pattern is resolved against home's `.ssh`
// folder.
TEST(SshConfig, RelativeIncludesStartInTheHomeSshFolder) {
    const fs::path folder = quillon::testing::fresh_test_folder("sshrel");
    write(folder / ".ssh" / "config", "Include ~/other/x.conf work/*.conf\n");
    write(folder / "other" / "x.conf", "Host x\n  IdentityFile ~/id_x\n");
    write(folder / ".ssh" / "work" / "w.conf", "Host w\n  User %u\n");
    const auto config = SshConfig::read(folder / ".ssh" / "config", environment(folder));
    EXPECT_TRUE(config.problems().empty()) << ::testing::PrintToString(config.problems());
    ASSERT_EQ(config.hosts().size(), 2u);
    EXPECT_EQ(config.hosts()[0].alias, "x");
    // The identity path is compared in generic form, with forward slashes on every platform.
    EXPECT_EQ(config.hosts()[0].identity_file, folder.generic_string() + "/id_x");
    EXPECT_EQ(config.hosts()[1].alias, "w");
    EXPECT_EQ(config.hosts()[1].user, "%u");  // User takes no tokens
    fs::remove_all(folder);
}

}  // namespace
