/*
 * Answers questions about a phone's request or an event frame from the arguments alone, keeping no
 * state between calls. Routes are cut into segments and matched against short patterns. A member's
 * routes form one ordered decision list, and a guest gets either that list, less two areas, or a
 * much shorter one, depending on the level. The check of Host, Origin and Content-Type knows
 * nothing of routes, so passing it doesn't mean that the route is permitted. Event frames are
 * judged by the name on their first line.
 */
#include "zov/remote/access.h"

#include <array>
#include <vector>

#include "base/json.h"

namespace zov::remote {
namespace {

const std::string* first_header(const request::Request& request, std::string_view name) {
    return request.header(name);
}

// The result has at least one piece, so callers read s[0] unchecked: "" and "/" both give a single
// empty piece. One leading "/" is dropped but a trailing one isn't, so "/state/" gives {"state",
// ""} and misses the one-piece routes. The pieces are views into path, whose text must outlive
// them.
std::vector<std::string_view> segments(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::vector<std::string_view> out;
    while (true) {
        std::size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

// "a/b" matches segments {"a", "b"}; "*" matches any one segment.
bool is(const std::vector<std::string_view>& segs, std::initializer_list<std::string_view> pattern) {
    // Equal lengths keep segs[i] in range and stop "*" from standing for several segments.
    if (segs.size() != pattern.size()) return false;
    std::size_t i = 0;
    for (std::string_view want : pattern) {
        if (want != "*" && segs[i] != want) return false;
        ++i;
    }
    return true;
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (text == word) return true;
    return false;
}

// The event name of a frame that begins "event: NAME\n"; none otherwise.
std::optional<std::string_view> event_name(std::string_view frame) {
    constexpr std::string_view prefix = "event: ";
    if (frame.substr(0, prefix.size()) != prefix) return std::nullopt;
    // In "event: volume\n" the prefix takes 7 characters and the newline is at 13, so the name is
    // the 6 characters between them.
    std::size_t end = frame.find('\n', prefix.size());
    if (end == std::string_view::npos) return std::nullopt;
    return frame.substr(prefix.size(), end - prefix.size());
}

// The routes that guests below Level::Full share; those levels never reach allowed(), so a new
// music route has to be added in both places.
bool music_route(std::string_view method, const std::vector<std::string_view>& s) {
    if (method == "GET") {
        if (s.size() == 1) return one_of(s[0], {"events", "playing", "streaming", "now-playing"});
        if (s.size() == 2)
            return is(s, {"now-playing", "artwork"}) ||
                   (s[0] == "streaming" && one_of(s[1], {"me", "queue", "search", "browse", "history", "artwork"}));
        return false;
    }
    if (method == "POST")
        return is(s, {"remote", "analytics"}) || is(s, {"streaming", "play"}) || is(s, {"streaming", "queue"}) ||
               is(s, {"streaming", "login"}) || is(s, {"streaming", "login", "finish"});
    if (method == "DELETE") return is(s, {"streaming", "login", "*"});
    return false;
}

}  // namespace

// None means that the request may go on. The expected origin is built from the request's own Host,
// so this shows that the page and the request agree on the host, not that the host is an
// acceptable one.
std::optional<Refusal> remote_guard(const request::Request& request) {
    const std::string* host = first_header(request, "Host");
    if (!host) return Refusal{400, "no Host"};
    std::string expected = (request.secure() ? "https://" : "http://") + *host;
    Refusal foreign{403, "only " + expected + "'s own page may do this"};
    const std::string* origin = first_header(request, "Origin");
    if (!origin) {
        // Browsers leave Origin out of a same-origin GET, so its absence is accepted there; a HEAD
        // without one is refused.
        if (request.method() == "GET") return std::nullopt;
        return foreign;
    }
    if (*origin != expected) return foreign;
    if (request.method() == "POST") {
        const std::string* type = first_header(request, "Content-Type");
        // "application/json" is 16 characters long and only those are compared, so
        // "application/json; charset=utf-8" is accepted too.
        if (!type || type->compare(0, 16, "application/json") != 0 || type->size() < 16)
            return Refusal{415, "Content-Type must be application/json"};
    }
    return std::nullopt;
}

std::optional<PublicFile> public_file(std::string_view path) {
    constexpr std::string_view script = "text/javascript; charset=utf-8";
    // The file name is the path without its "/", as in "/remote-kit.js" to "remote-kit.js". It is
    // a view into a constant array, so it stays valid for good.
    for (std::string_view module : kPageScripts)
        if (module == path) return PublicFile{module.substr(1), script, true};
    static constexpr std::array<std::pair<std::string_view, PublicFile>, 6> files = {{
        {"/remote-sw.js", {"remote-sw.js", script}},
        {"/remote.webmanifest", {"remote.webmanifest", "application/manifest+json"}},
        {"/icon-192.png", {"icon-192.png", "image/png"}},
        {"/icon-512.png", {"icon-512.png", "image/png"}},
        {"/maskable-512.png", {"maskable-512.png", "image/png"}},
        {"/apple-touch-icon.png", {"apple-touch-icon.png", "image/png"}},
    }};
    for (const auto& [name, file] : files)
        if (name == path) return file;
    return std::nullopt;
}

bool sign_in_return(std::string_view path) { return path == "/remote/tidal/callback" || path == "/remote/apple/callback"; }

// The number is carried over unchanged, so the values of Level and of AccessClass have to be
// renumbered together.
AccessClass access_class(Level level) { return static_cast<AccessClass>(static_cast<std::uint8_t>(level)); }

// The order of the tests matters: the exact exceptions come first, then the broad refusals, then
// the rules for each method. What no rule names is refused.
bool allowed(std::string_view method, std::string_view path) {
    auto s = segments(path);
    if (s[0] == "sweep-tune") {
        if (s.size() == 1) return method == "GET";
        if (s.size() == 2 && method == "POST")
            return one_of(s[1], {"tone", "stop", "save", "draft", "session", "heartbeat"});
        if (s.size() == 2 && method == "DELETE") return s[1] == "session";
        return false;
    }
    if (method == "POST" && (is(s, {"measure", "controller", "heartbeat"}) || is(s, {"measure", "controller", "stop"})))
        return true;
    if (method == "POST" && is(s, {"streaming", "login", "finish"})) return true;
    if (method == "DELETE" && is(s, {"streaming", "login", "*"})) return true;
    // The permitted three-piece routes have returned by now. From here on there are one or two
    // pieces, so s[1] exists wherever the single piece has been dealt with.
    if (s.size() >= 3) return false;
    // Without this, DELETE on "presets/draft" would pass as the deletion of a preset by that name
    // further down.
    if (is(s, {"presets", "draft"}) || is(s, {"presets", "compare"})) return false;
    if (is(s, {"measure", "controller"})) return method == "GET" || method == "POST";
    if (method == "GET") {
        if (s.size() == 1)
            return one_of(s[0], {"state", "events", "volume", "presets", "plugins", "playing", "response", "spectrum",
                                 "streaming", "now-playing"});
        return is(s, {"now-playing", "artwork"}) || is(s, {"presets", "selected"}) ||
               (s[0] == "streaming" && one_of(s[1], {"me", "queue", "search", "browse", "history", "artwork"}));
    }
    if (method == "POST") {
        if (s.size() == 1) return one_of(s[0], {"media", "volume", "presets", "enabled", "audition"});
        if (is(s, {"remote", "analytics"}) || is(s, {"presets", "select"})) return true;
        if (s[0] == "streaming") return one_of(s[1], {"play", "queue", "login", "settings"});
        // This one is a list of exceptions: a plugin name that isn't in it is accepted, whether or
        // not such a plugin exists.
        if (s[0] == "plugins") return !one_of(s[1], {"remote", "streaming", "sync", "sweep-tune", "context-eq"});
        return false;
    }
    if (method == "DELETE") return is(s, {"audition"}) || (s.size() == 2 && s[0] == "presets");
    return false;
}

bool guest_allowed(Level level, std::string_view method, std::string_view path) {
    auto s = segments(path);
    // Comes before the Full level is handed to allowed(), which would accept these routes for a
    // member.
    if (s[0] == "measure" || s[0] == "sweep-tune") return false;
    if (level == Level::Full) return allowed(method, path);
    if (music_route(method, s)) return true;
    if (level == Level::MusicControls)
        return (method == "POST" && is(s, {"media"})) || ((method == "GET" || method == "POST") && is(s, {"volume"}));
    return false;
}

bool guest_event(Level level, std::string_view frame) {
    auto name = event_name(frame);
    // At Full a frame without a name is heard as well; the lower levels hear only what is listed
    // below.
    if (level == Level::Full) return !(name && *name == "sweep_tune");
    // A line that begins with ":" is a comment in an event stream and carries no event.
    if (!frame.empty() && frame.front() == ':') return true;
    if (!name) return false;
    if (one_of(*name, {"now_playing", "playing", "queue", "history", "streaming"})) return true;
    return level == Level::MusicControls && *name == "volume";
}

bool phone_hears(std::optional<Level> guest_level, std::string_view frame) {
    auto name = event_name(frame);
    if (name && one_of(*name, {"remote", "apps", "analytics", "sync"})) return false;
    if (!guest_level) return true;
    return guest_event(*guest_level, frame);
}

bool sweep_tune_stop(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // "sweep-tune" is 10 characters long; the length test comes first so that path[10] can be
    // read.
    if (path.size() < 11 || path.substr(0, 10) != "sweep-tune" || path[10] != '/') return false;
    return path.substr(11) == "stop";  // one piece, with no further "/"
}

bool stop_route(std::string_view method, std::string_view target) {
    if (method != "POST") return false;
    // The target still has its query, unlike the path given to allowed(). Without a "?" find gives
    // npos and substr keeps the whole target.
    std::string_view path = target.substr(0, target.find('?'));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path == "measure/controller/stop" || sweep_tune_stop(path);
}

}  // namespace zov::remote
