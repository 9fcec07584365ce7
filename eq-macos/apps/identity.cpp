/*
 * Works out which app a process object's sound belongs to. `identify` drops the daemon itself,
 * then lets the server's client record decide when there is one, through the overload that weighs
 * ids against desktop entries. Otherwise it looks for an application bundle, the responsible
 * process's before the process's own, and falls back on the sound server's path and then the bare
 * bundle id. Names pass through `plain` on the way, and a flag shared by all calls keeps one log
 * line from repeating.
 */
#include "eq-macos/apps/identity.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cctype>
#include <cstdio>

#include "eq-macos/engine/device.h"
#include "eq-macos/support/log.h"
#include "platform/desktop/desktop_entries.h"

namespace korvel::engine::apps {

namespace {

// The directional marks, embeddings, overrides and isolates: invisible characters that the
// White_Space property does not cover.
bool bidi_mark(UChar32 c) {
    return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool trimmed(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) || bidi_mark(c); }

// How the platform reads a text as a flag: leading white space, a sign and zeros are
// skipped; "Y", "y", "T", "t" or a digit 1-9 then mean true.
bool text_true(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    while (i < t.size() && t[i] == '0') ++i;
    // Only zeros, as in "00", means false. "-01" gets as far as the 1 and is true; "0x1" stops at
    // the x and is false.
    if (i == t.size()) return false;
    const char c = t[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool info_true(const audio::BundleRecord& b, const char* key) {
    auto it = b.info.find(key);
    if (it == b.info.end()) return false;
    const audio::InfoValue& v = it->second;
    if (v.kind == audio::InfoValue::Kind::number) return v.number != 0;
    if (v.kind == audio::InfoValue::Kind::text) return text_true(v.text);
    // A missing key and a value of another kind both read as false, so neither marks an app as an
    // agent.
    return false;
}

// The result points into the record and is valid only as long as the record is.
const std::string* info_text(const audio::BundleRecord& b, const char* key) {
    auto it = b.info.find(key);
    if (it == b.info.end() || it->second.kind != audio::InfoValue::Kind::text) return nullptr;
    return &it->second.text;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

Ident system_sounds() { return Ident{std::string(kSystemId), std::string(kSystemName), false}; }

bool id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Only the role is lowered, so the entries of kEventRoles must be in lower case.
bool event_role(std::string_view role) {
    return std::any_of(std::begin(kEventRoles), std::end(kEventRoles), [&](std::string_view event) {
        return role.size() == event.size() && std::equal(role.begin(), role.end(), event.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               });
    });
}

// The file name of a path.
std::string_view last_part(std::string_view path) {
    // A path without a slash comes back whole; one that ends in a slash gives an empty text.
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string plain(std::string_view text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    int32_t from = 0, to = u.length();
    while (from < to && trimmed(u.char32At(from))) from = u.moveIndex32(from, 1);
    // Steps back by whole code points, since a character may take two UTF-16 units. A text of
    // white space alone ends with to == from and gives an empty result.
    while (to > from) {
        const int32_t last = u.moveIndex32(to, -1);
        if (!trimmed(u.char32At(last))) break;
        to = last;
    }
    std::string out;
    u.tempSubStringBetween(from, to).toUTF8String(out);
    return out;
}

std::optional<Bundle> bundle(audio::Server& server, const std::string& path) {
    std::string at;
    // The first ".app/" wins, so "/Applications/A.app/Contents/B.app/Contents/MacOS/B" gives
    // "/Applications/A.app" and a nested helper counts as the outer app. pos + 4 keeps ".app" and
    // drops the slash.
    if (auto pos = path.find(".app/"); pos != std::string::npos) {
        at = path.substr(0, pos + 4);
    } else if (ends_with(path, ".app")) {
        at = path;
    } else {
        return std::nullopt;
    }
    const std::optional<audio::BundleRecord> record = server.open_bundle(at);
    if (!record || !record->identifier) return std::nullopt;
    // The name of last resort, from the folder: "/Applications/A.app" gives "A".
    std::string fallback = at.substr(at.rfind('/') == std::string::npos ? 0 : at.rfind('/') + 1);
    while (ends_with(fallback, ".app")) fallback.resize(fallback.size() - 4);
    Bundle b;
    b.path = at;
    b.id = *record->identifier;
    const std::string* name = info_text(*record, "CFBundleDisplayName");
    if (!name) name = info_text(*record, "CFBundleName");
    b.name = name ? plain(*name) : std::string();
    // A display name that is present but blank also ends here; CFBundleName is tried only when the
    // display name is absent.
    if (b.name.empty()) b.name = fallback;
    b.regular = !info_true(*record, "LSUIElement") && !info_true(*record, "LSBackgroundOnly");
    return b;
}

std::optional<std::string> path_of(audio::Server& server, std::int32_t pid) {
    std::optional<std::string> raw = server.process_path(pid);
    if (!raw || raw->empty()) return std::nullopt;
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(raw->data(), static_cast<int32_t>(raw->size()))).toUTF8String(out);
    return out;
}

std::optional<std::int32_t> responsible(audio::Server& server, std::int32_t pid) {
    if (server.knows_responsibility()) return server.responsible_pid(pid);
    static std::atomic<bool> said{false};
    // exchange returns the old value, so only one caller logs even when several arrive at once.
    if (!said.exchange(true)) log::line("korvel apps: no responsible pids, helper processes are leveled as apps of their own");
    return std::nullopt;
}

bool well_formed(std::string_view id) {
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.back() == '.') return false;
    if (id.find("..") != std::string_view::npos) return false;
    return std::all_of(id.begin(), id.end(), id_char);
}

std::string id_from_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (out.size() == 255) break;
        const char kept = id_char(c) ? c : '-';
        // "..My App..x" becomes "My-App.x". With trailing dots removed after the loop, the result
        // is either well formed or empty.
        if (kept == '.' && (out.empty() || out.back() == '.')) continue;
        out += kept;
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

std::optional<Ident> identify(const audio::AppProperties& app) {
    const auto korvels = [](std::string_view id) { return id == kMenuBarId || id == kTrayAppId; };
    // What the process is without its own word: the entry that runs its program, else
    // the program's name. A program that happens to be called "system" is not the system
    // sounds.
    std::optional<desktop::DesktopEntry> entry;
    std::string own;
    if (!app.binary.empty()) {
        entry = desktop::entry_running(app.binary);
        // An entry whose id is not well formed is dropped whole, so its name is not used either.
        if (entry && well_formed(entry->id)) own = entry->id;
        else entry.reset();
    }
    // This can still be empty, for instance when the name is only dots; without a better id the
    // app then ends as none.
    if (own.empty()) own = id_from_name(last_part(app.binary.empty() ? app.name : app.binary));
    if (own == kSystemId) own += "-program";
    std::string own_name = entry ? plain(entry->name) : std::string();
    if (own_name.empty()) own_name = plain(app.name);
    if (own_name.empty()) own_name = own;
    std::string id;
    bool claimed = false;
    // The sandbox's id comes before the client's own and is not marked as a claim. An app_id
    // refused by the next test leaves the id to the program.
    if (well_formed(app.portal_app_id)) {
        id = app.portal_app_id;
    } else if (well_formed(app.app_id) && app.app_id != kSystemId && !korvels(app.app_id)) {
        id = app.app_id;
        claimed = true;
    }
    // The entry found above belongs to the program, which may be another app than the chosen id,
    // so it is replaced before its name and no_display are read.
    if (!id.empty()) entry = desktop::entry_by_id(id);
    else id = own;
    // The program's own id is tested as well, so a korvel program that claims a different id is
    // still left out.
    if (id.empty() || korvels(id) || (claimed && korvels(own))) return std::nullopt;
    // all_of is true for an empty list, so without the first test an app with no roles would
    // become the system sounds.
    const bool events_only = !app.roles.empty() && std::all_of(app.roles.begin(), app.roles.end(), event_role);
    if (events_only || (entry && entry->no_display)) return system_sounds();
    std::string name = entry ? plain(entry->name) : std::string();
    if (name.empty()) name = plain(app.name);
    if (name.empty()) name = id;
    Ident out{id, name, true};
    if (claimed) {
        out.claimed = true;
        out.program = app.program;
        // A claim keeps the program's id beside it, or its own id when the program yielded none.
        out.own_id = own.empty() ? id : own;
        out.own_name = own_name;
    }
    return out;
}

std::optional<Ident> identify(audio::Server& server, audio::ObjectId process) {
    audio::Value value;
    if (server.get(process, audio::Address{audio::Selector::process_pid}, value) != audio::status::ok ||
        !std::holds_alternative<std::int32_t>(value))
        return std::nullopt;
    const std::int32_t pid = std::get<std::int32_t>(value);
    if (pid == server.own_pid()) return std::nullopt;
    // A record settles the matter even when the answer is none; the bundles are not tried after
    // it.
    if (const std::optional<audio::AppProperties> app = server.app_properties(process)) return identify(*app);

    const std::optional<std::string> own_path = path_of(server, pid);
    // Stays empty when the responsible process is unknown, is the process itself or lies in no
    // usable bundle; the process's own bundle then decides.
    std::optional<Bundle> responsible_bundle;
    if (const auto r = responsible(server, pid); r && *r >= 1 && *r != pid)
        if (const auto path = path_of(server, *r)) responsible_bundle = bundle(server, *path);
    std::optional<std::string> bundle_id;
    if (auto read = string_property(server, process, audio::Selector::process_bundle_id, "read bundle ID");
        std::holds_alternative<std::string>(read))
        bundle_id = std::get<std::string>(read);
    // An unknown path is passed as an empty one, which lies in no bundle.
    const std::optional<Bundle> own_bundle = bundle(server, own_path.value_or(""));

    if (const std::optional<Bundle>& chosen = responsible_bundle ? responsible_bundle : own_bundle) {
        // Only agents and background-only bundles under this folder become system sounds; a
        // regular app there keeps its own identity.
        if (chosen->path.starts_with("/System/Library/") && !chosen->regular) return system_sounds();
        if (chosen->id == kMenuBarId) return std::nullopt;
        return Ident{chosen->id, chosen->name, chosen->regular};
    }
    // Reached only when no bundle was found. The slash in the suffix keeps a longer file name with
    // the same ending from matching.
    if (own_path && own_path->size() > 18 && ends_with(*own_path, "/systemsoundserverd")) return system_sounds();
    if (bundle_id && !bundle_id->empty()) {
        if (*bundle_id == kMenuBarId) return std::nullopt;
        // Without a bundle to read, the id doubles as the name and the app is not counted as
        // regular.
        return Ident{*bundle_id, *bundle_id, false};
    }
    return std::nullopt;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // char may be signed: without the cast, UTF-8 bytes from 0x80 up could be negative and
        // pass for control characters. As it is they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace korvel::engine::apps
