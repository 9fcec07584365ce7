#include "app/redaction/redactor.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <utility>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace korvel::app {
namespace {

using icu::RegexMatcher;
using icu::RegexPattern;
using icu::UnicodeString;

UnicodeString u16(const std::string& s) { return UnicodeString::fromUTF8(s); }

std::string u8(const UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::unique_ptr<RegexPattern> compile(const std::string& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexPattern> p(RegexPattern::compile(u16(pattern), 0, status));
    if (U_FAILURE(status)) return nullptr;
    return p;
}

// A fixed pattern that does not compile is a programming error.
std::unique_ptr<RegexPattern> fixed(const std::string& pattern) {
    auto p = compile(pattern);
    if (!p) {
        std::fprintf(stderr, "korvel: the redactor's pattern %s does not compile\n", pattern.c_str());
        std::abort();
    }
    return p;
}

const RegexPattern& secretKey() {
    static const auto p = fixed(
        R"((?i)(token|secret|cookie|session|password|passwd|auth|bearer|verifier|invite|code|key|licen[cs]e|signature|email))");
    return *p;
}
const RegexPattern& bearer() {
    static const auto p = fixed(R"(Bearer \S+)");
    return *p;
}
// Credentials written in ways the header form above misses: "bearer" in any case, and
// Basic credentials (a run that looks encoded, not an ordinary word after "basic").
const RegexPattern& looseCredential() {
    static const auto p = fixed(
        R"((?<![A-Za-z0-9])(?:(?i:bearer)\s+\S+|(?i:basic)\s+(?=[A-Za-z0-9+/]*(?:[0-9+/=]|[a-z][A-Z]))[A-Za-z0-9+/]{6,}={0,2}))");
    return *p;
}
// Secret parameters; besides the fixed names, passwords. A value already hidden (a
// pairing code a log's own step took out first) is not counted again.
const RegexPattern& pair() {
    static const auto p = fixed(R"((?i)(token|secret|cookie|session|code|password|passwd|pwd)=(?!\[redacted\])[^&\s]+)");
    return *p;
}
// A pairing code written out in a sentence or a record ("pairing code 5466 shown",
// "pairing code: 0042", "pairing code (5466)", "pairing code #5466", "pairingCode": 5466),
// whatever bracket, quote or mark stands between, also percent-encoded in a link or a
// query ("pairing_code%22%3A5466"); other codes (an exit code, an HTTP status) stay.
const RegexPattern& pairingCode() {
    static const auto p = fixed(
        R"((?i)(?:(?<=%[0-9A-F]{2})|(?<![A-Za-z0-9]))(pairing(?:[\s_\-+]|%5F|%20)?code)((?:\s+is\b)?(?:[\s:=\-#(\[<{`"'+]|%(?:3[AD]|2[02]|5B|7B))*)[0-9]{4,8}(?![0-9]))");
    return *p;
}
// The remote's pairing written as JSON inside a line: {"pairing": {…, "code": 5466}}.
const RegexPattern& pairingRecord() {
    static const auto p = fixed(R"((?i)("pairing"\s*:\s*\{[^{}]*?"code"\s*:\s*"?)[0-9]{4,8}(?![0-9]))");
    return *p;
}
// A key sent in a header or a parameter named for it ("X-Api-Key: …", "api_key=…").
const RegexPattern& apiKey() {
    static const auto p = fixed(
        R"((?i)(?<![A-Za-z0-9])((?:x-)?api[\-_]?key|x-auth-token)("?\s*[:=]\s*["']?)(?!\[redacted\])[^\s,;&"']+)");
    return *p;
}
// A password or secret written as "name: value" (or "name":"value").
const RegexPattern& colonSecret() {
    static const auto p =
        fixed(R"((?i)(?<![A-Za-z0-9])(password|passwd|secret)("?\s*:\s*"?)(?!\[redacted\])[^\s"',;&]+)");
    return *p;
}
const RegexPattern& jwt() {
    static const auto p = fixed(R"(eyJ[A-Za-z0-9_\-]*(\.[A-Za-z0-9_\-]*)*)");
    return *p;
}
const RegexPattern& opaque() {
    static const auto p = fixed(R"([A-Za-z0-9_\-+/=.]{32,})");
    return *p;
}
const RegexPattern& titles() {
    static const auto p = fixed(R"((\) for Some\("(?:[^"\\\n]|\\.)*+")|"(?:[^"\\\n]|\\.)*+")");
    return *p;
}

const std::vector<std::unique_ptr<RegexPattern>>& legacy() {
    static const std::vector<std::unique_ptr<RegexPattern>> patterns = [] {
        const std::string failure = R"((?:[\w.]+ -?\d+|\d{1,3} .*))";
        const std::pair<std::string, std::string> forms[] = {
            {R"(TIDAL set: )", R"(the song already plays)"},
            {R"(TIDAL append: )", R"((?!))"},
            {R"(TIDAL by link \(brings it forward\): )", R"(a playlist of \d+ song\(s\))"},
            {R"(TIDAL by Accessibility: )",
             R"((?:play|Play next|remove) (?:done|failed) in [0-9.e+-]+ seconds, [0-9.e+-]+ seconds of it waiting its turn(?: \(cancelled\))?)"
             "|"
             R"(pressed but not playing(?: \(cancelled\))?)"
             "|"
             R"(no Play next for the track|no Play queue to take the track out of|Play queue didn't open|no TIDAL window)"
             "|"
             R"(couldn't search|the track not in the search|the track's album didn't open|no row for the track on its album)"
             "|"
             R"(no search field \(\d+ window\(s\), using a [A-Za-z?]+ of \d+ elements, page: [A-Za-z]+\))"},
            {R"(couldn't delete TIDAL playlist )", R"((?!))"},
            {R"(\S+ browse )", R"(\S+ failed: )" + failure + R"(|\S+ as a phone failed: (?:HTTP \d+|[\w.]+ -?\d+))"},
            {R"((?:couldn't read this computer's Apple Music storefront|couldn't read zov's \S+ command|Apple Music search failed|TIDAL (?:set|append) failed|couldn't answer zov's command \d+|couldn't delete one of korvel's TIDAL playlists|couldn't open TIDAL's next playlist|apple library \S+ through the API failed, using MusicKit|TIDAL sign-in failed): )",
             failure},
        };
        std::vector<std::unique_ptr<RegexPattern>> out;
        for (const auto& [prefix, form] : forms)
            out.push_back(fixed("(?m)^(.*?korvel: " + prefix + ")(?!(?:" + form + ")$).*$"));
        return out;
    }();
    return patterns;
}

// Counts the matches of `p` in `text` and replaces every one with `replacement` (a
// template: "$1" names a group). Answers the count.
int replaceAll(std::string& text, const RegexPattern& p, const std::string& replacement) {
    UErrorCode status = U_ZERO_ERROR;
    const UnicodeString in = u16(text);
    std::unique_ptr<RegexMatcher> m(p.matcher(in, status));
    if (U_FAILURE(status)) return 0;
    int found = 0;
    while (m->find(status) && U_SUCCESS(status)) ++found;
    if (found == 0) return 0;
    m->reset();
    const UnicodeString out = m->replaceAll(u16(replacement), status);
    if (U_FAILURE(status)) return 0;
    text = u8(out);
    return found;
}

// The matches of `p` as UTF-16 ranges, and whether group `group` took part in each.
struct Match {
    int32_t start, end;
    bool group;
};
std::vector<Match> matches(const UnicodeString& in, const RegexPattern& p, int group = 0) {
    std::vector<Match> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<RegexMatcher> m(p.matcher(in, status));
    if (U_FAILURE(status)) return out;
    while (m->find(status) && U_SUCCESS(status)) {
        Match found{m->start(status), m->end(status), false};
        if (group > 0) found.group = m->start(group, status) >= 0;
        out.push_back(found);
    }
    return out;
}

// `s` as a pattern that matches it literally.
std::string literalPattern(const std::string& s) {
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && !std::isalnum(b)) out += '\\';
        out += c;
    }
    return out;
}

// `s` as a pattern that matches it percent-encoded, as a link or a query carries it:
// unreserved characters as they are or encoded, every other one encoded, in either case
// of hex digit.
std::string percentEncodedPattern(const std::string& s) {
    std::string out;
    const auto hex = [](unsigned v) {
        const char digit = "0123456789ABCDEF"[v & 0xF];
        return digit >= 'A' ? std::string("[") + digit + static_cast<char>(digit - 'A' + 'a') + "]" : std::string(1, digit);
    };
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        const std::string encoded = "%" + hex(b >> 4) + hex(b);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~')
            out += "(?:" + literalPattern(std::string(1, c)) + "|" + encoded + ")";
        else
            out += encoded;
    }
    return out;
}

// `s` as a replacement template that inserts it literally.
std::string literalTemplate(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::size_t characters(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool asciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string repairUtf8(const std::string& s) { return u8(u16(s)); }

std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

nlohmann::ordered_json Redactor::Counts::json() const {
    return {{"emails", emails}, {"tokens", tokens}, {"paths", paths}, {"names", names}, {"keys", keys}};
}

Redactor::Identity Redactor::Identity::current() {
    Identity id;
    const passwd* pw = getpwuid(getuid());
    if (const char* home = std::getenv("HOME"); home && *home)
        id.home = home;
    else if (pw && pw->pw_dir)
        id.home = pw->pw_dir;
    if (pw && pw->pw_name) id.user = pw->pw_name;
    if (pw && pw->pw_gecos) {
        id.fullName = pw->pw_gecos;
        id.fullName = id.fullName.substr(0, id.fullName.find(','));
    }
    // The machine's names: the name people gave it, the name it answers to on the local
    // network, the process's host name, and that without ".local".
    std::ifstream info("/etc/machine-info");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("PRETTY_HOSTNAME=", 0) == 0) {
            std::string pretty = line.substr(16);
            if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"') pretty = pretty.substr(1, pretty.size() - 2);
            if (!pretty.empty()) id.macNames.push_back(pretty);
        }
    if (const std::string local = firstLine("/etc/hostname"); !local.empty()) id.macNames.push_back(local);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0 && *host) {
        const std::string name = host;
        id.macNames.push_back(name);
        if (name.size() > 6 && name.compare(name.size() - 6, 6, ".local") == 0)
            id.macNames.push_back(name.substr(0, name.size() - 6));
    }
    return id;
}

Redactor::Redactor(Identity identity, std::vector<std::string> phones, std::vector<std::string> tracks,
                   std::set<std::string> devices)
    : identity(std::move(identity)), phones(std::move(phones)), tracks(std::move(tracks)), devices(std::move(devices)) {}

std::string Redactor::identities(const std::string& in) {
    std::string text = in;
    // The home folder, as itself and as the user's folder under the usual parents.
    std::string home = identity.home;
    if (!home.empty() && home.back() == '/') home.pop_back();
    std::vector<std::string> folders{home};
    if (!identity.user.empty()) {
        folders.push_back("/Users/" + identity.user);
        folders.push_back("/home/" + identity.user);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        if (std::find(folders.begin(), folders.begin() + static_cast<std::ptrdiff_t>(i), folder) !=
            folders.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        // Only where the folder ends a path part: "/home/al" is not the start of
        // "/home/alfred" nor of "/home/al.bak", but a sentence may end with it ("see
        // /home/al."). A short one ("/root") also only where a path part begins.
        if (folder.size() < 2) continue;
        const std::string start = folder.size() > 7 ? "" : "(?<![A-Za-z0-9_.\\-])";
        const std::string end = "(?![\\p{L}\\p{N}_\\-]|\\.+[\\p{L}\\p{N}_\\-])";
        if (auto p = compile(start + literalPattern(folder) + end)) counts.paths += replaceAll(text, *p, "~");
        // A sibling named after it ("/home/al.bak", "/home/al-old", "/home/al_2") goes
        // whole: with the user's name alone hidden its shape would still tell whose it is.
        // A folder whose name only begins with the same letters ("/home/alfred") stays.
        if (auto p = compile(start + literalPattern(folder) +
                             "(?=[_\\-.]|[\\p{L}\\p{N}&&[^A-Za-z0-9]])(?:[\\p{L}\\p{N}_\\-~+]|\\.+(?=[\\p{L}\\p{N}_\\-]))++"))
            counts.paths += replaceAll(text, *p, "[folder]");
        // In a link or a query ("file=%2Fhome%2Fal%2FMusic"); what follows it there is
        // encoded too, so an encoded letter or digit goes on the folder's name.
        if (auto p = compile(start + percentEncodedPattern(folder) + end + "(?!%(?:[46][1-9A-Fa-f]|[57][0-9Aa]|3[0-9]|2[Dd]|5[Ff]))"))
            counts.paths += replaceAll(text, *p, "~");
    }
    std::vector<std::pair<std::string, std::string>> names;
    names.emplace_back(identity.fullName, "[user]");
    names.emplace_back(identity.user, "[user]");
    for (const std::string& mac : identity.macNames) names.emplace_back(mac, "[mac]");
    for (std::size_t i = 0; i < phones.size(); ++i) names.emplace_back(phones[i], "[phone " + std::to_string(i + 1) + "]");
    for (const std::string& track : tracks) names.emplace_back(track, "[track]");
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return characters(a.first) > characters(b.first); });
    for (const auto& [name, replacement] : names) {
        if (name.empty()) continue;
        auto p = compile("(?i)(?<![A-Za-z0-9])" + literalPattern(name) + "(?![A-Za-z0-9])");
        if (p) counts.names += replaceAll(text, *p, literalTemplate(replacement));
    }
    return emails(text);
}

std::string Redactor::emails(const std::string& text) {
    // An "@" as it is, or percent-encoded ("%40") in a link or a query.
    const auto sign = [&text](std::size_t from) { return std::min(text.find('@', from), text.find("%40", from)); };
    if (sign(0) == std::string::npos) return text;
    const auto local_byte = [](unsigned char c) {
        return asciiLetter(c) || asciiDigit(c) || c == '%' || c == '+' || c == '-' || c == '.' || c == '_';
    };
    const auto domain_byte = [](unsigned char c) { return asciiLetter(c) || asciiDigit(c) || c == '-' || c == '.'; };
    const std::size_t n = text.size();
    std::string out;
    std::size_t done = 0, pos = 0;
    bool replaced = false;
    while (pos < n) {
        const std::size_t at = sign(pos);
        if (at == std::string::npos) break;
        const std::size_t signs = text[at] == '@' ? 1 : 3;
        std::size_t local = at;
        while (local > done && local_byte(static_cast<unsigned char>(text[local - 1]))) --local;
        std::size_t domain_end = at + signs;
        while (domain_end < n && domain_byte(static_cast<unsigned char>(text[domain_end]))) ++domain_end;
        std::optional<std::size_t> address_end;
        for (std::size_t dot = domain_end; dot-- > at + signs + 1;) {
            if (text[dot] != '.') continue;
            std::size_t letters = dot + 1;
            while (letters < domain_end && asciiLetter(static_cast<unsigned char>(text[letters]))) ++letters;
            if (letters - (dot + 1) >= 2) {
                address_end = letters;
                break;
            }
        }
        if (address_end && local < at) {
            out.append(text, done, local - done);
            out += "[email]";
            ++counts.emails;
            done = *address_end;
            replaced = true;
        }
        pos = std::max(at + 1, done);
    }
    if (!replaced) return text;
    out.append(text, done);
    return repairUtf8(out);
}

std::string Redactor::text(const std::string& in) {
    std::string text = identities(in);
    counts.tokens += replaceAll(text, bearer(), "[redacted]");
    counts.tokens += replaceAll(text, looseCredential(), "[redacted]");
    counts.tokens += replaceAll(text, pair(), "$1=[redacted]");
    counts.tokens += replaceAll(text, colonSecret(), "$1$2[redacted]");
    hidePairingCodes(text);
    counts.tokens += replaceAll(text, apiKey(), "$1$2[redacted]");
    counts.tokens += replaceAll(text, jwt(), "[redacted]");
    UnicodeString u = u16(text);
    const std::vector<Match> found = matches(u, opaque());
    for (auto m = found.rbegin(); m != found.rend(); ++m) {
        const std::string token = u8(UnicodeString(u, m->start, m->end - m->start));
        if (std::all_of(token.begin(), token.end(), [](char c) { return asciiDigit(static_cast<unsigned char>(c)); }))
            continue;
        if (devices.count(token)) continue;
        u.replace(m->start, m->end - m->start, UnicodeString(u"[redacted]"));
        ++counts.tokens;
    }
    return u8(u);
}

nlohmann::json Redactor::redactValue(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json result = nlohmann::json::object();
        for (const auto& [key, member] : value.items()) {  // keys in ascending order
            const std::string redacted = text(key);
            std::string name = redacted;
            for (int n = 2; result.contains(name); ++n) name = redacted + " " + std::to_string(n);
            if (member.is_null()) {
                result[name] = nullptr;
                continue;
            }
            UErrorCode status = U_ZERO_ERROR;
            const UnicodeString k = u16(key);
            std::unique_ptr<RegexMatcher> m(secretKey().matcher(k, status));
            if (U_SUCCESS(status) && m->find(status)) {
                result[name] = "[redacted]";
                ++counts.keys;
            } else {
                result[name] = redactValue(member);
            }
        }
        return result;
    }
    if (value.is_array()) {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : value) result.push_back(redactValue(element));
        return result;
    }
    if (value.is_string()) return text(value.get<std::string>());
    return value;
}

std::string Redactor::json(const std::string& in) {
    const nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded()) return text(repairUtf8(in));
    try {
        return redactValue(parsed).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception&) {
        return "\n";
    }
}

void Redactor::hidePairingCodes(std::string& text) {
    counts.tokens += replaceAll(text, pairingCode(), "$1$2[redacted]");
    counts.tokens += replaceAll(text, pairingRecord(), "$1[redacted]");
}

std::string Redactor::log(const std::string& in) {
    std::string text = in;
    for (const auto& pattern : legacy()) counts.names += replaceAll(text, *pattern, "$1[legacy line redacted]");
    // Before quoted titles go: a key in quotes ("pairing_code") is what says the number
    // after it is a code.
    hidePairingCodes(text);
    UnicodeString u = u16(text);
    const std::vector<Match> found = matches(u, titles(), 1);
    for (auto m = found.rbegin(); m != found.rend(); ++m) {
        if (m->group) continue;
        u.replace(m->start, m->end - m->start, UnicodeString(u"[track]"));
        ++counts.names;
    }
    return this->text(u8(u));
}

std::set<std::string> Redactor::devicesIn(const std::optional<nlohmann::json>& state) {
    std::set<std::string> out;
    if (!state || !state->is_object()) return out;
    if (auto s = state->find("status"); s != state->end() && s->is_object())
        if (auto d = s->find("output_device"); d != s->end() && d->is_string()) out.insert(d->get<std::string>());
    auto plugins = state->find("plugins");
    if (plugins == state->end() || !plugins->is_object()) return out;
    const std::pair<const char*, const char*> places[] = {
        {"per-device", "presets"}, {"convolver", "devices"}, {"widener", "devices"}};
    for (const auto& [plugin, member] : places) {
        auto p = plugins->find(plugin);
        if (p == plugins->end() || !p->is_object()) continue;
        auto m = p->find(member);
        if (m == p->end() || !m->is_object()) continue;
        for (const auto& [key, value] : m->items()) out.insert(key);
    }
    return out;
}

}  // namespace korvel::app
