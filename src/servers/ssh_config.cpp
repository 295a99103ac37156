/*
 * Reads an SSH client config file with its includes and works out, for each concrete host alias,
 * the settings the import uses. `Loader` reads the file tree once and turns each line into a Host,
 * Match, Include or Setting entry. While doing so it records problems and enforces limits on
 * nesting, file count, file size, line length and problems per file. `apply` walks the top file's
 * entries, descending into each include where it stands, and keeps the first value of each keyword
 * from the blocks that match a name. `resolve_name` then fills in defaults and expands `%` tokens
 * and `${...}` variables. `SshConfig::read` resolves every alias in the order it is first written;
 * `resolve` and `resolve_hop` run the same walk later for other names or for ProxyJump hops.
 */
#include "servers/ssh_config.h"

#include "core/text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace quillon {

namespace fs = std::filesystem;

namespace {

// 4 MiB; `read_local_file` refuses larger files before reading them.
constexpr std::uintmax_t max_file_bytes = 4u << 20;
constexpr std::size_t max_line_bytes = 16 * 1024;
constexpr int max_include_depth = 16;  // OpenSSH's own nesting limit
constexpr std::size_t max_files = 256;
// Counted per file: the first 20 are listed, then a single "more problems" line, and the rest are
// dropped.
constexpr std::size_t max_problems_per_file = 20;

// Every keyword OpenSSH's client knows, current and deprecated, lower case. Lines with one of
// them that the import does not use are skipped quietly; any other keyword is a problem.
constexpr std::string_view known_keywords[] = {
    "addkeystoagent",
    "addressfamily",
    "afstokenpassing",
    "batchmode",
    "bindaddress",
    "bindinterface",
    "canonicaldomains",
    "canonicalizefallbacklocal",
    "canonicalizehostname",
    "canonicalizemaxdots",
    "canonicalizepermittedcnames",
    "casignaturealgorithms",
    "certificatefile",
    "challengeresponseauthentication",
    "channeltimeout",
    "checkhostip",
    "cipher",
    "ciphers",
    "clearallforwardings",
    "compression",
    "compressionlevel",
    "connectionattempts",
    "connecttimeout",
    "controlmaster",
    "controlpath",
    "controlpersist",
    "dsaauthentication",
    "dynamicforward",
    "enableescapecommandline",
    "enablesshkeysign",
    "escapechar",
    "exitonforwardfailure",
    "fallbacktorsh",
    "fingerprinthash",
    "forkafterauthentication",
    "forwardagent",
    "forwardx11",
    "forwardx11timeout",
    "forwardx11trusted",
    "gatewayports",
    "globalknownhostsfile",
    "gssapiauthentication",
    "gssapiclientidentity",
    "gssapidelegatecredentials",
    "gssapikexalgorithms",
    "gssapikeyexchange",
    "gssapirenewalforcesrekey",
    "gssapiserveridentity",
    "gssapitrustdns",
    "hashknownhosts",
    "host",
    "hostbasedacceptedalgorithms",
    "hostbasedauthentication",
    "hostbasedkeytypes",
    "hostkeyalgorithms",
    "hostkeyalias",
    "hostname",
    "identitiesonly",
    "identityagent",
    "identityfile",
    "ignoreunknown",
    "include",
    "ipqos",
    "kbdinteractiveauthentication",
    "kbdinteractivedevices",
    "kerberosauthentication",
    "kerberostgtpassing",
    "kexalgorithms",
    "knownhostscommand",
    "localcommand",
    "localforward",
    "loglevel",
    "logverbose",
    "macs",
    "match",
    "nohostauthenticationforlocalhost",
    "numberofpasswordprompts",
    "obscurekeystroketiming",
    "passwordauthentication",
    "permitlocalcommand",
    "permitremoteopen",
    "pkcs11provider",
    "port",
    "preferredauthentications",
    "protocol",
    "proxycommand",
    "proxyjump",
    "proxyusefdpass",
    "pubkeyacceptedalgorithms",
    "pubkeyacceptedkeytypes",
    "pubkeyauthentication",
    "rekeylimit",
    "remotecommand",
    "remoteforward",
    "requesttty",
    "requiredrsasize",
    "revokedhostkeys",
    "rhostsrsaauthentication",
    "rsaauthentication",
    "securitykeyprovider",
    "sendenv",
    "serveralivecountmax",
    "serveraliveinterval",
    "sessiontype",
    "setenv",
    "smartcarddevice",
    "stdinnull",
    "streamlocalbindmask",
    "streamlocalbindunlink",
    "stricthostkeychecking",
    "syslogfacility",
    "tag",
    "tcpkeepalive",
    "tunnel",
    "tunneldevice",
    "updatehostkeys",
    "useprivilegedport",
    "user",
    "userknownhostsfile",
    "useroaming",
    "verifyhostkeydns",
    "visualhostkey",
    "xauthlocation",
};

// Linear search; the list is short and is consulted once per line at most.
bool is_known_keyword(std::string_view keyword) {
    return std::find(std::begin(known_keywords), std::end(known_keywords), keyword) !=
           std::end(known_keywords);
}

// A `Host` line's patterns against a name: a matching negated pattern rules the line out.
bool host_line_matches(const std::vector<std::string>& patterns, std::string_view name) {
    // A negated match returns false at once, whatever matched before it: patterns ["web*",
    // "!web2"] reject "web2" but accept "web1". With no patterns the line matches nothing.
    bool matched = false;
    for (const std::string& pattern : patterns) {
        const bool negated = !pattern.empty() && pattern[0] == '!';
        if (glob_match(std::string_view(pattern).substr(negated ? 1 : 0), name)) {
            if (negated) return false;
            matched = true;
        }
    }
    return matched;
}

// Names with `*`, `?` or `!` are patterns and never become aliases; `[` is not treated as a
// pattern character here.
bool is_pattern(std::string_view name) { return name.find_first_of("*?!") != std::string_view::npos; }

// A glob(7) component: `*`, `?` and `[...]`; a leading dot is matched only by a dot.
bool glob_component_matches(std::string_view name, std::string_view pattern) {
    // ".x" needs a pattern starting with a dot, so `*` skips hidden files.
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    // As glob_match, with bracket classes.
    const auto one = [&pattern](std::size_t& pi, char c) -> bool {
        if (pattern[pi] == '?') {
            ++pi;
            return true;
        }
        if (pattern[pi] == '[') {
            std::size_t q = pi + 1;
            const bool negate = q < pattern.size() && (pattern[q] == '!' || pattern[q] == '^');
            if (negate) ++q;
            bool hit = false;
            bool first = true;
            // `first` lets a ']' right after '[' (or after the negation) be a member: "[]a]"
            // matches ']' or 'a'.
            while (q < pattern.size() && (first || pattern[q] != ']')) {
                first = false;
                char lo = pattern[q], hi = lo;
                // A '-' followed by ']' is literal: "[a-]" matches 'a' or '-'.
                if (q + 2 < pattern.size() && pattern[q + 1] == '-' && pattern[q + 2] != ']') {
                    hi = pattern[q + 2];
                    q += 2;
                }
                if (c >= lo && c <= hi) hit = true;
                ++q;
            }
            // An unclosed bracket is taken as a literal '[' that matches only '['.
            if (q >= pattern.size()) {  // no closing bracket: a literal '['
                if (c != '[') return false;
                ++pi;
                return true;
            }
            pi = q + 1;
            return hit != negate;
        }
        if (pattern[pi] != c) return false;
        ++pi;
        return true;
    };
    return glob_walk(pattern, name, one);
}

// Unlike `is_pattern`, this counts '[' and not '!', since it decides whether an include path is
// globbed.
bool has_glob_chars(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// Splits a line's arguments as OpenSSH does: blanks separate, single or double quotes hold
// blanks, a backslash escapes a quote, a backslash or (outside quotes) a blank, and an
// unquoted `#` at the start of an argument ends the line. Nothing on unbalanced quotes.
std::optional<std::vector<std::string>> split_arguments(std::string_view s) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        // Only a '#' at the start of an argument ends the line; "a#b" stays one argument.
        if (s[i] == '#') break;
        std::string arg;
        char quote = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            // A backslash before any other character is kept with it, so "\n" stays two
            // characters.
            if (c == '\\' && i + 1 < s.size()) {
                const char n = s[i + 1];
                if (n == '\'' || n == '"' || n == '\\' || (quote == 0 && n == ' ')) {
                    arg += n;
                    ++i;
                } else {
                    arg += c;
                }
            } else if (quote == 0 && (c == ' ' || c == '\t')) {
                break;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else {
                arg += c;
            }
        }
        // Only the last argument can be left with an open quote, since the loop runs to the end of
        // the line.
        if (quote != 0) return std::nullopt;
        args.push_back(std::move(arg));
    }
    return args;
}

struct Location {
    std::string file;
    std::size_t line = 0;
};

std::string where(const Location& at) { return at.file + " line " + std::to_string(at.line); }

enum class EntryKind { Host, Match, Setting, Include };

struct Entry {
    EntryKind kind;
    Location at;
    std::string keyword;             // lower case, for settings
    std::vector<std::string> args;   // a Host's patterns, a setting's arguments
    // Filled only for Include entries; a file that failed to load has no index here.
    std::vector<std::size_t> files;  // an Include's files, as indexes into the loaded files
};

struct ConfigFile {
    std::vector<Entry> entries;
};

// Reads the file tree once: every line checked, every include followed.
class Loader {
public:
    // Both references must outlive the loader; `SshConfig::read` keeps it local for that reason.
    Loader(const SshConfigEnvironment& env, std::vector<std::string>& problems)
        : env_(env), problems_(problems) {}

    std::optional<std::size_t> load(const fs::path& path, const Location* from, int depth) {
        const std::string name = path_name(path);
        // Problems in an included file name the include line that led to it.
        const std::string prefix = from ? where(*from) + ": Include " + name : name;
        if (depth > max_include_depth) {
            problems_.push_back(prefix + ": includes nested more than " + std::to_string(max_include_depth) +
                                " deep; not read");
            return std::nullopt;
        }
        // `stack_` holds only the chain of files now being parsed, so a file included by two
        // siblings is read twice; only a cycle is refused.
        if (std::find(stack_.begin(), stack_.end(), path.lexically_normal()) != stack_.end()) {
            problems_.push_back(prefix + ": recursive include (the file includes itself); not read again");
            return std::nullopt;
        }
        if (reads_ >= max_files) {
            problems_.push_back(prefix + ": more than " + std::to_string(max_files) + " files; not read");
            return std::nullopt;
        }
        // Counted before reading, so files that fail to read also use up the limit.
        ++reads_;
        auto text = env_.read_file(path);
        if (!text) {
            problems_.push_back(prefix + ": " + text.error());
            return std::nullopt;
        }
        // The push and pop bracket `parse`, because `parse` loads includes recursively.
        stack_.push_back(path.lexically_normal());
        ConfigFile file = parse(*text, name, depth);
        stack_.pop_back();
        // Added after its includes, so included files get lower indexes and the top file is always
        // last; `apply` and `collect` rely on this.
        files_.push_back(std::move(file));
        return files_.size() - 1;
    }

    std::vector<ConfigFile> take_files() { return std::move(files_); }

private:
    static std::string path_name(const fs::path& path) { return utf8_lossy(path.generic_string()); }

    ConfigFile parse(std::string_view text, const std::string& name, int depth) {
        ConfigFile file;
        // Kept per call, so each included file has its own problem limit.
        std::size_t problems_here = 0;
        const auto problem = [&](std::string message) {
            if (++problems_here <= max_problems_per_file) {
                problems_.push_back(std::move(message));
            } else if (problems_here == max_problems_per_file + 1) {
                problems_.push_back(name + ": more problems not listed");
            }
        };
        std::size_t number = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            // Splits on '\n' only; a trailing '\r' counts as a blank and is trimmed in
            // `parse_line`.
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(start, end - start);
            start = end + 1;
            const Location at{name, ++number};
            if (line.size() > max_line_bytes) {
                problem(where(at) + ": longer than " + std::to_string(max_line_bytes) + " bytes; skipped");
                continue;
            }
            if (line.find('\0') != std::string_view::npos || !is_valid_utf8(line)) {
                problem(where(at) + ": not text; skipped");
                continue;
            }
            parse_line(file, line, at, depth, problem);
        }
        return file;
    }

    template <class Problem>
    void parse_line(ConfigFile& file, std::string_view line, const Location& at, int depth,
                    Problem& problem) {
        constexpr std::string_view blanks = " \t\r\n\f\v";
        const auto end = line.find_last_not_of(blanks);
        // Blank lines produce no entry.
        if (end == std::string_view::npos) return;
        line = line.substr(0, end + 1);
        line.remove_prefix(line.find_first_not_of(blanks));
        if (line[0] == '#') return;

        // "Keyword value", "Keyword=value" or "Keyword = value".
        const std::size_t keyword_end = std::min(line.find_first_of(" \t\r\n\f\v=\"'"), line.size());
        const std::string keyword = ascii_lower(std::string(line.substr(0, keyword_end)));
        std::string_view rest = line.substr(keyword_end);
        const auto skip_blanks = [&] {
            const auto at_word = rest.find_first_not_of(blanks);
            rest.remove_prefix(at_word == std::string_view::npos ? rest.size() : at_word);
        };
        skip_blanks();
        if (!rest.empty() && rest[0] == '=') {
            rest.remove_prefix(1);
            skip_blanks();
        }
        // Happens when a line starts with '=' or a quote.
        if (keyword.empty()) {
            problem(where(at) + ": no keyword; skipped");
            return;
        }
        auto args = split_arguments(rest);
        if (!args) {
            problem(where(at) + ": unbalanced quotes; skipped");
            return;
        }
        const auto no_argument = [&] { problem(where(at) + ": no value after " + keyword + "; skipped"); };

        if (keyword == "host") {
            // A Host line without a name still ends the block before it: what follows
            // belongs to no host.
            if (args->empty()) problem(where(at) + ": Host without a name; its block applies to no host");
            std::erase_if(*args, [&](const std::string& arg) {
                // A lone "!" would negate nothing and is dropped with the empty names.
                const bool empty = arg.empty() || arg == "!";
                if (empty) problem(where(at) + ": empty Host name ignored");
                return empty;
            });
            file.entries.push_back({EntryKind::Host, at, keyword, std::move(*args), {}});
            return;
        }
        if (keyword == "match") {
            problem(where(at) + ": Match blocks are not applied; its lines up to the next Host are skipped");
            // The entry makes `apply` switch off until the next Host line.
            file.entries.push_back({EntryKind::Match, at, keyword, {}, {}});
            return;
        }
        // Host and Match are handled above, so every entry stored below has at least one argument;
        // `apply` reads `args[0]` on that basis.
        if (args->empty()) return no_argument();
        if (keyword == "include") {
            Entry include{EntryKind::Include, at, keyword, {}, {}};
            for (const std::string& arg : *args) {
                fs::path pattern = include_path(arg);
                std::vector<fs::path> paths;
                // Only arguments with glob characters are expanded; a plain path is passed on as
                // is, and `load` reports it if it cannot be read.
                if (has_glob_chars(arg)) {
                    paths = env_.glob(pattern);
                } else {
                    paths.push_back(pattern);
                }
                if (paths.empty()) problem(where(at) + ": Include " + arg + ": no file matches");
                for (const fs::path& path : paths) {
                    // Problems inside the included file are recorded as it loads, before this
                    // line's entry is stored.
                    if (auto index = load(path, &at, depth + 1)) include.files.push_back(*index);
                }
            }
            file.entries.push_back(std::move(include));
            return;
        }
        // Patterns are lower-cased and kept on the loader, so they hold for every later line in
        // any file, whatever block they sit in.
        if (keyword == "ignoreunknown") {
            // A comma-separated list of patterns.
            for (const std::string& arg : *args) {
                std::size_t start = 0;
                // `<=` keeps the piece after the last comma, so "a,b" yields "a" and "b".
                while (start <= arg.size()) {
                    const std::size_t comma = std::min(arg.find(',', start), arg.size());
                    ignored_unknown_.push_back(ascii_lower(arg.substr(start, comma - start)));
                    start = comma + 1;
                }
            }
            return;
        }
        if (!is_known_keyword(keyword)) {
            const bool ignored = std::any_of(ignored_unknown_.begin(), ignored_unknown_.end(),
                                             [&](const std::string& p) { return glob_match(p, keyword); });
            if (!ignored) problem(where(at) + ": unknown keyword \"" + keyword + "\"; ignored");
            return;
        }
        // Only these keywords and ProxyCommand are kept; other known keywords end here without a
        // problem.
        const bool single = keyword == "hostname" || keyword == "user" || keyword == "port" ||
                            keyword == "proxyjump" || keyword == "identityfile" || keyword == "hostkeyalias";
        if (!single) {
            // ProxyCommand takes the rest of the line as written, quotes and all, as OpenSSH does.
            if (keyword == "proxycommand")
                file.entries.push_back({EntryKind::Setting, at, keyword, {std::string(rest)}, {}});
            return;
        }
        if (args->size() > 1) {
            problem(where(at) + ": more than one value after " + keyword + "; skipped");
            return;
        }
        if ((*args)[0].empty()) return no_argument();
        if (keyword == "port") {
            const std::string& text = (*args)[0];
            const bool digits = text.size() <= 5 && std::all_of(text.begin(), text.end(),
                                                                [](char c) { return c >= '0' && c <= '9'; });
            // At most five digits, so strtol cannot overflow: "080" is read as 80, while "65536",
            // "+22" and "" are rejected.
            const long value = digits ? std::strtol(text.c_str(), nullptr, 10) : 0;
            if (value < 1 || value > 65535) {
                problem(where(at) + ": Port \"" + text + "\" is not a number from 1 to 65535; skipped");
                return;
            }
        }
        // Validated here so `resolve_name` and later hop parsing see only well-formed values;
        // "none" in any case is stored unchecked.
        if (keyword == "proxyjump" && ascii_lower((*args)[0]) != "none") {
            if (auto hops = parse_proxy_jump((*args)[0]); !hops) {
                problem(where(at) + ": ProxyJump " + hops.error() + "; skipped");
                return;
            }
        }
        file.entries.push_back({EntryKind::Setting, at, keyword, std::move(*args), {}});
    }

    // Include paths: "~" is the home folder; a relative path starts in ~/.ssh.
    fs::path include_path(const std::string& arg) const {
        if (arg == "~") return env_.home;
        if (arg.starts_with("~/")) return env_.home / fs::path(arg.substr(2));
        fs::path path(arg);
        if (path.is_absolute()) return path;
        return env_.home / ".ssh" / path;
    }

    // `env_` and `problems_` belong to the caller; `files_` grows as files finish loading.
    const SshConfigEnvironment& env_;
    std::vector<std::string>& problems_;
    std::vector<ConfigFile> files_;
    std::vector<fs::path> stack_;
    std::vector<std::string> ignored_unknown_;
    std::size_t reads_ = 0;
};

// The first value of each keyword the import uses, with where it came from.
struct Applied {
    // Each value keeps its location so later problems can point at the line.
    std::optional<std::pair<std::string, Location>> hostname, user, port, identity_file, proxy_jump,
        proxy_command, host_key_alias;
};

void apply(const std::vector<ConfigFile>& files, std::size_t index, bool never_match, const std::string& name,
           Applied& out) {
    // Lines before the first Host apply to every name.
    bool active = !never_match;
    for (const Entry& entry : files[index].entries) {
        switch (entry.kind) {
            case EntryKind::Host:
                active = !never_match && host_line_matches(entry.args, name);
                break;
            case EntryKind::Match:
                active = false;
                break;
            case EntryKind::Include:
                // An include inside a block that does not apply is read but applies nothing.
                for (std::size_t file : entry.files) apply(files, file, never_match || !active, name, out);
                break;
            case EntryKind::Setting: {
                if (!active) break;
                // Includes are walked where they stand, so "first" means first in reading order
                // across all files.
                auto value = std::make_pair(entry.args[0], entry.at);
                const std::string& k = entry.keyword;
                if (k == "hostname" && !out.hostname) out.hostname = value;
                if (k == "user" && !out.user) out.user = value;
                if (k == "port" && !out.port) out.port = value;
                if (k == "identityfile" && !out.identity_file) out.identity_file = value;
                if (k == "hostkeyalias" && !out.host_key_alias) out.host_key_alias = value;
                // ProxyJump and ProxyCommand exclude each other: the first one seen wins, except
                // that OpenSSH still takes a ProxyCommand after "ProxyJump none".
                if (k == "proxyjump" && !out.proxy_jump && !out.proxy_command) out.proxy_jump = value;
                if (k == "proxycommand" && !out.proxy_command &&
                    (!out.proxy_jump || ascii_lower(out.proxy_jump->first) == "none"))
                    out.proxy_command = value;
                break;
            }
        }
    }
}

// Expands `%` tokens from the table; a token not in it makes the whole value unusable.
Result<std::string> expand_tokens(std::string_view text,
                                  const std::vector<std::pair<char, std::string>>& tokens) {
    std::string out;
    // Example: "%h.lan" with h = "web" gives "web.lan"; "%%" gives a single '%'.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) return fail("ends in a lone %");
        const char key = text[++i];
        if (key == '%') {
            out += '%';
            continue;
        }
        auto it = std::find_if(tokens.begin(), tokens.end(), [&](const auto& t) { return t.first == key; });
        if (it == tokens.end())
            return fail(std::string("uses the token %") + key + ", which is not supported here");
        out += it->second;
    }
    return out;
}

// ${NAME} from the process environment, as OpenSSH does for file keywords.
Result<std::string> expand_environment(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '$' not followed by '{' is copied as is.
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            const std::size_t close = text.find('}', i + 2);
            if (close == std::string_view::npos) return fail("has an unclosed ${");
            const std::string name(text.substr(i + 2, close - i - 2));
            // An empty name, as in "${}", fails like an unset variable.
            const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
            if (!value) return fail("names the unset environment variable " + name);
            out += value;
            i = close;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `user` and `port`, when given, are those of `ssh -l user -p port alias`: they win over the
// config's and are what %r and %p stand for.
SshConfigHost resolve_name(const std::vector<ConfigFile>& files, const std::string& alias,
                           const std::optional<std::string>& user, std::optional<std::uint16_t> port,
                           const SshConfigEnvironment& env, std::vector<std::string>& problems) {
    Applied applied;
    // With no files there is nothing to apply, and the host keeps its defaults.
    if (!files.empty()) apply(files, files.size() - 1, false, alias, applied);  // the top file loads last
    SshConfigHost host;
    host.alias = alias;
    // Without a HostName the alias itself is the host.
    host.host = alias;
    if (applied.hostname) {
        auto expanded = expand_tokens(applied.hostname->first, {{'h', alias}});
        if (expanded) {
            host.host = *expanded;
        } else {
            problems.push_back(where(applied.hostname->second) + ": HostName " + expanded.error() + "; " +
                               alias + " uses its own name");
        }
    }
    // Lowered after expansion, so both HostName values and the alias fallback end up lower case.
    host.host = ascii_lower(host.host);
    if (port) {
        host.port = *port;
    } else if (applied.port) {
        // Safe without checks because `parse_line` kept only Port values from 1 to 65535.
        host.port = static_cast<std::uint16_t>(std::strtol(applied.port->first.c_str(), nullptr, 10));
    }
    // Order of precedence: the caller's user, then the config's, then the local user.
    host.user = user ? *user : applied.user ? applied.user->first : env.local_user;
    if (applied.proxy_jump && ascii_lower(applied.proxy_jump->first) != "none")
        host.proxy_jump = applied.proxy_jump->first;
    if (applied.proxy_command && ascii_lower(applied.proxy_command->first) != "none")
        host.proxy_command =
            SshConfigValue{applied.proxy_command->first, where(applied.proxy_command->second)};
    if (applied.host_key_alias)
        host.host_key_alias =
            SshConfigValue{applied.host_key_alias->first, where(applied.host_key_alias->second)};
    if (applied.identity_file) {
        std::string file = applied.identity_file->first;
        const std::string home = utf8_lossy(env.home.generic_string());
        // "~" alone becomes the home folder; "~/x" becomes home + "/x".
        if (file == "~" || file.starts_with("~/")) file = home + file.substr(1);
        // The local name up to the first dot, or the whole name when it has none.
        const std::string local_short = env.local_host.substr(0, env.local_host.find('.'));
        // %h, %p and %r take the final host, port and user worked out above, so they include the
        // caller's overrides.
        std::vector<std::pair<char, std::string>> tokens{
            {'d', home},
            {'h', host.host},
            {'k', applied.host_key_alias ? applied.host_key_alias->first : alias},
            {'L', local_short},
            {'l', env.local_host},
            {'n', alias},
            {'p', std::to_string(host.port)},
            {'r', host.user},
            {'u', env.local_user}};
        // The user id is not known everywhere: without it %i is a token like any unsupported one.
        if (!env.local_uid.empty()) tokens.emplace_back('i', env.local_uid);
        auto expanded = expand_tokens(file, tokens);
        // Runs after the token pass, over its output.
        if (expanded) expanded = expand_environment(*expanded);
        if (expanded) {
            host.identity_file = utf8_lossy(*expanded);  // an environment variable may hold any bytes
        } else {
            problems.push_back(where(applied.identity_file->second) + ": IdentityFile " + expanded.error() +
                               "; not used for " + alias);
        }
    }
    return host;
}

}  // namespace

Result<std::string> read_local_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A status error and a missing path both read as "no such file".
    if (ec || !fs::exists(status)) return fail("no such file");
    if (fs::is_directory(status)) return fail("is a folder");
    const auto size = fs::file_size(path, ec);
    if (ec) return fail(ec.message());
    if (size > max_file_bytes)
        return fail("larger than " + std::to_string(max_file_bytes >> 20) + " MiB; not read");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot be opened");
    // Reads the whole file at once; the size check above bounds how much that can be.
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return fail("cannot be read");
    return text;
}

std::vector<fs::path> glob_local_files(const fs::path& pattern) {
    // Expands the pattern one path component at a time, starting from its root; a relative pattern
    // starts with an empty root, listed as ".", and results stay relative.
    std::vector<fs::path> found{pattern.root_path()};
    for (const fs::path& part : pattern.relative_path()) {
        const std::string name = part.string();
        std::vector<fs::path> next;
        for (const fs::path& base : found) {
            // Components without glob characters are appended unchecked; the filter at the end
            // drops paths that do not exist.
            if (!has_glob_chars(name)) {
                next.push_back(base / part);
                continue;
            }
            std::error_code ec;
            // A folder that cannot be listed adds nothing, with no error.
            for (fs::directory_iterator it(base.empty() ? fs::path(".") : base, ec), end; !ec && it != end;
                 it.increment(ec)) {
                const std::string entry = it->path().filename().string();
                if (glob_component_matches(entry, name)) next.push_back(base / entry);
            }
        }
        found = std::move(next);
        // Once nothing matches, later components cannot add anything.
        if (found.empty()) break;
    }
    std::erase_if(found, [](const fs::path& p) {
        std::error_code ec;
        return !fs::exists(p, ec);
    });
    // Sorted, so includes load in a stable order whatever the listing order is.
    std::sort(found.begin(), found.end());
    return found;
}

Result<std::vector<JumpHop>> parse_proxy_jump(const std::string& value) {
    std::vector<JumpHop> hops;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        std::string hop_text =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        JumpHop hop;
        if (hop_text.starts_with("ssh://")) {
            hop_text.erase(0, 6);
            if (!hop_text.empty() && hop_text.back() == '/') hop_text.pop_back();
        }
        // Splits at the last '@', so a user may itself contain '@'.
        if (const auto at = hop_text.rfind('@'); at != std::string::npos) {
            hop.user = hop_text.substr(0, at);
            hop_text.erase(0, at + 1);
            if (hop.user->empty()) return fail("\"" + value + "\" has an empty user");
        }
        std::string port;
        if (hop_text.starts_with("[")) {
            const auto close = hop_text.find(']');
            if (close == std::string::npos) return fail("\"" + value + "\" has an unclosed [");
            hop.host = hop_text.substr(1, close - 1);
            const std::string after = hop_text.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return fail("\"" + value + "\" has text after ]");
                port = after.substr(1);
                if (port.empty()) return fail("\"" + value + "\" has an empty port");
            }
        } else if (const auto colon = hop_text.find(':'); colon != std::string::npos) {
            hop.host = hop_text.substr(0, colon);
            port = hop_text.substr(colon + 1);
            if (port.empty()) return fail("\"" + value + "\" has an empty port");
        } else {
            hop.host = hop_text;
        }
        if (hop.host.empty()) return fail("\"" + value + "\" has an empty host");
        if (hop.host.find_first_of(" \t/") != std::string::npos)
            return fail("\"" + value + "\" has a host with a blank or slash");
        if (!port.empty()) {
            const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(),
                                                                [](char c) { return c >= '0' && c <= '9'; });
            const long n = digits ? std::strtol(port.c_str(), nullptr, 10) : 0;
            if (n < 1 || n > 65535) return fail("\"" + value + "\" has a port that is not from 1 to 65535");
            hop.port = static_cast<std::uint16_t>(n);
        }
        hops.push_back(std::move(hop));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return hops;
}

struct SshConfig::Files {
    std::vector<ConfigFile> files;  // the top file last
};

SshConfig SshConfig::read(const fs::path& file, SshConfigEnvironment env) {
    SshConfig config;
    config.env_ = std::move(env);
    auto files = std::make_shared<Files>();
    // The loader writes straight into the config's problem list and refers to its environment; it
    // is gone before `config` is returned.
    Loader loader(config.env_, config.problems_);
    if (loader.load(file, nullptr, 0)) files->files = loader.take_files();
    config.files_ = files;
    // When the top file fails to load, the config holds only the problem saying why.
    if (files->files.empty()) return config;

    // Concrete names in the order they are first written, across every file read.
    std::vector<std::string> aliases;
    // Includes are visited where they stand, so aliases keep reading order. Aliases inside Match
    // blocks or includes that apply nothing are still collected.
    const auto collect = [&](const auto& self, std::size_t index) -> void {
        for (const Entry& entry : files->files[index].entries) {
            if (entry.kind == EntryKind::Include) {
                for (std::size_t f : entry.files) self(self, f);
            }
            if (entry.kind != EntryKind::Host) continue;
            for (const std::string& name : entry.args) {
                if (is_pattern(name)) continue;
                if (std::find(aliases.begin(), aliases.end(), name) == aliases.end()) aliases.push_back(name);
            }
        }
    };
    collect(collect, files->files.size() - 1);
    for (const std::string& alias : aliases)
        config.hosts_.push_back(config.resolve(alias, &config.problems_));
    return config;
}

// Returns a pointer into `hosts_`, or null for a name that was not collected.
const SshConfigHost* SshConfig::find(std::string_view alias) const {
    auto it =
        std::find_if(hosts_.begin(), hosts_.end(), [&](const SshConfigHost& h) { return h.alias == alias; });
    return it == hosts_.end() ? nullptr : &*it;
}

SshConfigHost SshConfig::resolve(const std::string& name, std::vector<std::string>* problems) const {
    std::vector<std::string> ignored;
    // A null `files_` is treated as an empty config, so the name resolves to its defaults.
    return resolve_name(files_ ? files_->files : std::vector<ConfigFile>{}, name, std::nullopt, std::nullopt,
                        env_, problems ? *problems : ignored);
}

SshConfigHost SshConfig::resolve_hop(const JumpHop& hop, std::vector<std::string>* problems) const {
    std::vector<std::string> ignored;
    // The hop's own user and port, when given, take precedence over the config's, as the caller's
    // arguments do in `resolve_name`.
    return resolve_name(files_ ? files_->files : std::vector<ConfigFile>{}, hop.host, hop.user, hop.port,
                        env_, problems ? *problems : ignored);
}

}  // namespace quillon
