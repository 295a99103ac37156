// Turning hosts of ~/.ssh/config into catalogue servers: what is added, what is skipped as
// already there, how ProxyJump maps to jump hosts (each hop as OpenSSH's client connects it),
// and what is reported instead of guessed or left out. Also the one write of servers.json.

#include "servers/catalogue.h"
#include "servers/ssh_import.h"
#include "support/ssh_oracle.h"
#include "support/test_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace quillon;
namespace fs = std::filesystem;

namespace {

// Builds an SshConfig from the given text without touching the disk. Only /home/me/.ssh/config can
// be read; any other path fails. Home /home/me is where a leading ~ expands to, so ~/.ssh/id_web
// becomes /home/me/.ssh/id_web, as FieldsOfAnImportedServer expects.
SshConfig config_of(const std::string& text) {
    SshConfigEnvironment env;
    env.home = "/home/me";
    env.local_user = "me";
    env.local_host = "box";
    // The text is captured by value, so the reader does not depend on the caller's string staying
    // alive.
    env.read_file = [text](const fs::path& path) -> Result<std::string> {
        if (path == "/home/me/.ssh/config") return text;
        return fail("no such file");
    };
    // Every glob matches nothing, so a pattern that has to be expanded adds no files.
    env.glob = [](const fs::path&) { return std::vector<fs::path>{}; };
    return SshConfig::read("/home/me/.ssh/config", env);
}

// Ids "n1", "n2", … in the order servers are made.
std::function<std::string()> counter() {
    // The count sits behind a shared pointer so that copies of the returned function share it. The
    // first server made gets n1 and the second n2, whichever copy makes them.
    auto next = std::make_shared<int>(0);
    return [next] { return "n" + std::to_string(++*next); };
}

// name → jumpHost's name (or "-"), for the whole catalogue.
std::map<std::string, std::string> jumps(const std::vector<Server>& catalogue) {
    // For each server, looks through the whole catalogue for the one whose id equals its
    // jump_host. The result is "-" when there is no jump_host or no server has that id. Entries
    // are keyed by name, so a later server with the same name replaces an earlier one.
    std::map<std::string, std::string> out;
    for (const Server& s : catalogue) {
        std::string via = "-";
        for (const Server& j : catalogue) {
            if (s.jump_host && j.id == *s.jump_host) via = j.name;
        }
        out[s.name] = via;
    }
    return out;
}

// Each Host block covers one import case. The problem texts below quote positions inside this
// text: viacmd's ProxyCommand is its 38th line and aliased's HostKeyAlias its 44th, so adding or
// removing lines above them changes through_command and under_alias.
const char* const config_text =
    "Host web\n  HostName web.example\n  User root\n  IdentityFile ~/.ssh/id_web\n"
    "Host db\n  HostName db.example\n  User pg\n  Port 2222\n"
    "Host bastion\n  HostName gw.example\n  User jump\n"
    "Host inner\n  HostName 10.0.0.5\n  User app\n  ProxyJump bastion\n"
    "Host deep\n  HostName 10.0.1.9\n  User app\n  ProxyJump bastion,mid\n"
    "Host mid\n  HostName 10.0.0.7\n  User app\n"
    "Host viaold\n  HostName 10.0.0.8\n  ProxyJump ops@old.example:2200\n"
    "Host viaunknown\n  HostName 10.0.0.9\n  ProxyJump nobody.example\n"
    "Host self\n  HostName self.example\n  ProxyJump self\n"
    "Host loopa\n  ProxyJump loopb\n"
    "Host loopb\n  ProxyJump loopa\n"
    "Host viacmd\n  HostName 10.0.0.10\n  ProxyCommand ssh -W %h:%p gw.example\n"
    "Host nocmd\n  HostName 10.0.0.11\n  ProxyCommand none\n"
    "Host aliased\n  HostName 10.0.0.12\n  HostKeyAlias aliased-key\n"
    "Host behindcmd\n  ProxyJump viacmd\n"
    "Host behindaliased\n  ProxyJump bastion,aliased\n"
    "Host behindchain\n  ProxyJump behindcmd\n";

// Start of the problem for a host that uses a ProxyCommand and for one that uses HostKeyAlias; the
// cases append the rest of the sentence.
const std::string through_command =
    "/home/me/.ssh/config line 38: ProxyCommand ssh -W %h:%p gw.example: connecting through a command is not "
    "supported yet; ";
const std::string under_alias =
    "/home/me/.ssh/config line 44: HostKeyAlias aliased-key: checking a host key under another name is not "
    "supported yet; ";

const Server existing_web{"e1", "my web", "web.example", 22, "root", AuthMethod::Password, std::nullopt};
const Server existing_old{"e2", "old", "old.example", 2200, "ops", AuthMethod::Agent, std::nullopt};
const Server existing_mid{"e3", "mid server", "10.0.0.7", 22, "app", AuthMethod::Agent, std::nullopt};

// skipped counts ticked hosts already in the catalogue. via is checked only for the names it
// lists. Each entry of problems must appear inside the problem at the same position, and the
// counts must match.
struct ImportCase {
    std::string name;
    std::vector<Server> catalogue;
    std::vector<std::string> ticked;
    std::vector<std::string> added;  // names, in order
    std::size_t skipped;
    std::map<std::string, std::string> via;  // name → jump host's name, for the listed ones
    std::vector<std::string> problems;       // texts each problem contains, in order
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }

class SshImportPlan : public ::testing::TestWithParam<ImportCase> {};

// Runs one case: the config must parse without problems, and plan_ssh_import appends to a copy of
// the case's catalogue. The old servers must stay first and unchanged. Jumps are then read from
// the grown catalogue, so a new server can point at an existing one.
TEST_P(SshImportPlan, AddsSkipsAndMapsJumps) {
    const ImportCase& c = GetParam();
    const auto config = config_of(config_text);
    ASSERT_TRUE(config.problems().empty());
    std::vector<Server> catalogue = c.catalogue;
    const SshImport import = plan_ssh_import(config, c.ticked, catalogue, counter());

    std::vector<std::string> added;
    for (const Server& s : import.added) added.push_back(s.name);
    EXPECT_EQ(added, c.added);
    EXPECT_EQ(import.skipped, c.skipped);
    // The catalogue grows by exactly the servers reported as added, so nothing is appended without
    // being reported.
    ASSERT_EQ(catalogue.size(), c.catalogue.size() + import.added.size());
    for (std::size_t i = 0; i < c.catalogue.size(); ++i)
        EXPECT_EQ(catalogue[i], c.catalogue[i]) << "existing changed";
    const auto shown = jumps(catalogue);
    // at() throws when a listed name is not in the catalogue, which fails the case.
    for (const auto& [name, via] : c.via) EXPECT_EQ(shown.at(name), via) << name;
    ASSERT_EQ(import.problems.size(), c.problems.size()) << ::testing::PrintToString(import.problems);
    for (std::size_t i = 0; i < c.problems.size(); ++i)
        EXPECT_NE(import.problems[i].find(c.problems[i]), std::string::npos) << import.problems[i];
}

// The case name becomes the test name, so each name must be unique and usable as a gtest name. In
// ProxyJump bastion,mid the target goes through mid, and mid goes through bastion.
INSTANTIATE_TEST_SUITE_P(
    Cases, SshImportPlan,
    ::testing::Values(
        ImportCase{
            "KeyOrAgentAndAliasAsName", {}, {"web", "db"}, {"web", "db"}, 0, {{"web", "-"}, {"db", "-"}}, {}},
        ImportCase{"SameHostPortUserIsSkipped", {existing_web}, {"web", "db"}, {"db"}, 1, {}, {}},
        ImportCase{"JumpHostOfTheConfigIsImportedToo",
                   {},
                   {"inner"},
                   {"inner", "bastion"},
                   0,
                   {{"inner", "bastion"}, {"bastion", "-"}},
                   {}},
        ImportCase{"JumpAlreadyTickedIsImportedOnce",
                   {},
                   {"bastion", "inner"},
                   {"bastion", "inner"},
                   0,
                   {{"inner", "bastion"}},
                   {}},
        ImportCase{"ChainGoesThroughTheLastHopWhichGoesThroughTheFirst",
                   {},
                   {"deep"},
                   {"deep", "bastion", "mid"},
                   0,
                   {{"deep", "mid"}, {"mid", "bastion"}, {"bastion", "-"}},
                   {}},
        ImportCase{"ChainOverAnExistingServerDoesNotChangeIt",
                   {existing_mid},
                   {"deep"},
                   {"deep", "bastion"},
                   0,
                   {{"deep", "mid server"}, {"mid server", "-"}},
                   {"deep: ProxyJump bastion,mid: mid server is in the catalogue without a jump host"}},
        ImportCase{"UserHostPortMatchingACatalogueServer",
                   {existing_old},
                   {"viaold"},
                   {"viaold"},
                   0,
                   {{"viaold", "old"}},
                   {}},
        ImportCase{"UnmappableJumpIsReportedNotGuessed",
                   {},
                   {"viaold", "viaunknown"},
                   {"viaold", "viaunknown"},
                   0,
                   {{"viaold", "-"}, {"viaunknown", "-"}},
                   {"viaold: ProxyJump ops@old.example:2200: old.example is neither a Host of the config nor "
                    "a server",
                    "viaunknown: ProxyJump nobody.example: nobody.example is neither"}},
        ImportCase{
            "LoopsAreReported",
            {},
            {"self", "loopa"},
            {"self", "loopa", "loopb"},
            0,
            {{"self", "-"}, {"loopa", "loopb"}, {"loopb", "-"}},
            {"self: ProxyJump self: loops back to self", "loopb: ProxyJump loopa: loops back to loopa"}},
        ImportCase{"UnknownAlias", {}, {"nosuch"}, {}, 0, {}, {"nosuch: not a Host of the config"}},
        ImportCase{"ProxyCommandOrHostKeyAliasIsReportedNotImported",
                   {},
                   {"viacmd", "nocmd", "aliased"},
                   {"nocmd"},
                   0,
                   {{"nocmd", "-"}},
                   {through_command + "viacmd is not imported", under_alias + "aliased is not imported"}},
        ImportCase{"AHopThatCannotBeImportedKeepsItsTargetOut",
                   {},
                   {"behindcmd", "behindaliased", "behindchain"},
                   {},
                   0,
                   {},
                   {through_command + "behindcmd goes through viacmd and is not imported",
                    under_alias + "behindaliased goes through aliased and is not imported",
                    through_command + "behindchain goes through viacmd and is not imported"}}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return info.param.name; });

// IdentityFile makes the auth Key with the expanded path; without one it is Agent. Port defaults
// to 22 unless set, as db's 2222 shows. Ids follow the order of the ticked list.
TEST(SshImport, FieldsOfAnImportedServer) {
    const auto config = config_of(config_text);
    std::vector<Server> catalogue;
    const SshImport import = plan_ssh_import(config, {"web", "db"}, catalogue, counter());
    ASSERT_EQ(import.added.size(), 2u);
    EXPECT_EQ(import.added[0], (Server{"n1", "web", "web.example", 22, "root", AuthMethod::Key,
                                       std::string("/home/me/.ssh/id_web")}));
    EXPECT_EQ(import.added[1],
              (Server{"n2", "db", "db.example", 2222, "pg", AuthMethod::Agent, std::nullopt}));
}

// The listing keeps config order but drops viacmd and aliased. It also drops the three hosts that
// reach them through ProxyJump, even behindchain, which is two hops away. The problems are the
// same texts plan_ssh_import reports.
TEST(SshImport, TheListLeavesOutHostsThatCannotBeImportedAndSaysWhy) {
    const Json listed = ssh_config_to_json(config_of(config_text));
    std::vector<std::string> aliases;
    for (const Json& host : listed["hosts"]) aliases.push_back(host["alias"].get<std::string>());
    EXPECT_EQ(aliases, (std::vector<std::string>{"web", "db", "bastion", "inner", "deep", "mid", "viaold",
                                                 "viaunknown", "self", "loopa", "loopb", "nocmd"}));
    EXPECT_EQ(
        listed["problems"],
        Json::array({through_command + "viacmd is not imported", under_alias + "aliased is not imported",
                     through_command + "behindcmd goes through viacmd and is not imported",
                     under_alias + "behindaliased goes through aliased and is not imported",
                     through_command + "behindchain goes through viacmd and is not imported"}));
}

// ssh runs a hop of a ProxyJump as `ssh -l user -p port hop`: the imported hop has that user and
// port, and the key file ssh loads for it, whose tokens stand for them.
TEST(SshImport, AnImportedHopIsWhatSshConnectsTheHopAs) {
    // Reads a real config file, so its IdentityFile tokens are expanded for the test account's
    // home and compared with what ssh itself resolves.
    const fs::path folder = quillon::testing::fresh_test_folder("sshhop");
    const fs::path file = folder / "config";
    fs::create_directories(folder);
    // alpha gets its user and port from the jump itself (jumper, 2222). beta gets only the port
    // (2200), so its user comes from Host beta as betauser, because that block comes before Host *
    // and ssh keeps the first value it finds. Both hosts get HostName %h.example from the shared
    // block, so alpha becomes alpha.example.
    const std::string jump = "jumper@alpha:2222,beta:2200";
    std::ofstream(file) << "Host target\n  HostName 10.1.2.3\n  User deploy\n  ProxyJump " << jump << "\n"
                        << "Host alpha beta\n  HostName %h.example\n  Port 2022\n"
                        << "Host beta\n  User betauser\n"
                        << "Host *\n  User deploy\n  IdentityFile %d/.ssh/id_%h_%r_%p_%n_%u\n";
    const auto config =
        SshConfig::read(file, quillon::testing::oracle_environment(quillon::testing::account().pw_dir));
    ASSERT_TRUE(config.problems().empty()) << ::testing::PrintToString(config.problems());
    std::vector<Server> catalogue;
    const SshImport import = plan_ssh_import(config, {"target"}, catalogue, counter());
    ASSERT_TRUE(import.problems.empty()) << ::testing::PrintToString(import.problems);
    // target plus its two hops.
    ASSERT_EQ(import.added.size(), 3u);

    // Each hop is looked up by its name as written in the jump and checked against ssh's own
    // answer for that name with the hop's options. This covers host, port, user and the key path
    // with its tokens expanded.
    auto hops = parse_proxy_jump(jump);
    ASSERT_TRUE(hops);
    for (const JumpHop& hop : *hops) {
        SCOPED_TRACE(hop.host);
        auto server = std::find_if(import.added.begin(), import.added.end(),
                                   [&](const Server& s) { return s.name == hop.host; });
        ASSERT_NE(server, import.added.end());
        const auto options = quillon::testing::hop_options(hop);
        const auto oracle = quillon::testing::ssh_g(folder, file, hop.host, options);
        EXPECT_EQ(server->host, quillon::testing::first(oracle, "hostname"));
        EXPECT_EQ(std::to_string(server->port), quillon::testing::first(oracle, "port"));
        EXPECT_EQ(server->user, quillon::testing::first(oracle, "user"));
        EXPECT_EQ(server->key_path, quillon::testing::ssh_identity(folder, file, hop.host, options));
    }
    // Runs only if every ASSERT above passed; an early failure leaves the folder behind.
    fs::remove_all(folder);
}

// servers.json lives in the config folder of the Paths.
TEST(SshImport, WritesTheCatalogueOnceAndOnlyWhenSomethingIsAdded) {
    const fs::path folder = quillon::testing::fresh_test_folder("sshimport");
    const Paths paths{folder / "config", folder / "home", folder / "tmp"};
    const auto config = config_of(config_text);
    const fs::path file = folder / "config" / "servers.json";

    // Nothing to add: no file is made.
    auto none = import_ssh_hosts(paths, config, {"nosuch"});
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(fs::exists(file));

    // inner brings bastion with it. inner is stored first, and its jump_host is bastion's id. No
    // servers.json.tmp is left beside the file once the write is done.
    auto first = import_ssh_hosts(paths, config, {"inner"});
    ASSERT_TRUE(first) << first.error();
    auto stored = load_servers(file);
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0].name, "inner");
    EXPECT_EQ((*stored)[0].jump_host, (*stored)[1].id);
    EXPECT_FALSE(fs::exists(folder / "config" / "servers.json.tmp"));

    // Importing again skips both: the file stays as it was.
    const auto before = fs::last_write_time(file);
    auto again = import_ssh_hosts(paths, config, {"inner", "bastion"});
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->added.empty());
    EXPECT_EQ(again->skipped, 2u);
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_EQ(load_servers(file)->size(), 2u);

    // A catalogue that cannot be read is not overwritten.
    std::ofstream(file, std::ios::trunc) << "{broken";
    auto broken = import_ssh_hosts(paths, config, {"web"});
    EXPECT_FALSE(broken);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{broken");
    fs::remove_all(folder);
}

}  // namespace
