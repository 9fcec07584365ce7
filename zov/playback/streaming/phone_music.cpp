// A phone's music requests on their way to the application: search, browse pages and
// sign-ins, each checked here so that the application only sees well-formed requests.
#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/json.h"
#include "zov/playback/queue/records.h"
#include "zov/playback/streaming/player.h"
#include "zov/remote/network.h"
#include "zov/support/quoted.h"

namespace zov::streaming {

namespace {

// Counted in characters, as kMaxLink is, so a query in a non-Latin script may take more bytes than
// this.
constexpr std::size_t kMaxQuery = 100;
constexpr std::size_t kMaxLink = 500;
constexpr std::uint64_t kMaxOffset = 10000;

const char* const kNoOrigin = "Open the remote by the computer's name or address to sign in.";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// The cast is needed because isxdigit is undefined for a negative char, which bytes above 0x7F can
// be.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// True for empty text, so callers that need at least one character must check that themselves.
bool all_of(std::string_view text, bool (*ok)(char)) { return std::all_of(text.begin(), text.end(), ok); }

// The padding sign "=" is refused.
bool base64url(std::string_view text) {
    return all_of(text, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

// Characters, not bytes: UTF-8 continuation bytes don't count.
std::size_t characters(std::string_view text) {
    // An accented e sent as the bytes C3 A9 counts once: C3 masked gives C0 and counts, A9 masked
    // gives 80 and does not.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Empty text is blank too, which lets check_query() refuse both with one test. Only ASCII white
// space is known here.
bool blank(std::string_view text) {
    return all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// No value means the word is good; the callers below return the failure as it is.
std::optional<Failure> check_service(const std::string& word) {
    if (word == "apple" || word == "tidal") return std::nullopt;
    return Failure{400, "no service " + quote(word) + ": apple or tidal"};
}

// Takes every word but "apple" for Tidal, so it may only be called once check_service() has passed
// the word.
Service service_of(const std::string& word) { return word == "apple" ? Service::Apple : Service::Tidal; }

// A missing q is treated as empty and refused, so a caller may read *q after this returns nothing.
std::optional<Failure> check_query(const std::optional<std::string>& q) {
    const std::string text = q.value_or("");
    if (blank(text) || characters(text) > kMaxQuery)
        return Failure{400, "q must be 1 to " + std::to_string(kMaxQuery) + " characters"};
    return std::nullopt;
}

bool apple_id(std::string_view id) {
    return !id.empty() && id.size() <= 64 && all_of(id, [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_'; });
}

// The id stays text and is never turned into a number, so 20 digits can't overflow.
bool tidal_id(std::string_view id) {
    return !id.empty() && id.size() <= 20 && all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

// Walks the five groups with a hyphen before each but the first, 36 characters in all.
bool uuid(std::string_view id) {
    static constexpr std::size_t groups[] = {8, 4, 4, 4, 12};
    std::size_t at = 0;
    for (std::size_t g = 0; g < 5; ++g) {
        if (g > 0) {
            if (at >= id.size() || id[at] != '-') return false;
            ++at;
        }
        // `at` never passes the end, so the subtraction can't wrap; a group that is cut short is
        // refused before its characters are looked at.
        if (id.size() - at < groups[g] || !all_of(id.substr(at, groups[g]), is_hex)) return false;
        at += groups[g];
    }
    return at == id.size();
}

// The first form, "pl." and 22 letters or digits, is accepted for both services. Beyond it Apple
// takes any apple_id(), and Tidal a UUID or 16 to 40 bare hex digits.
bool playlist_id(Service service, std::string_view id) {
    if (id.size() == 25 && id.starts_with("pl.") && all_of(id.substr(3), is_ascii_alnum)) return true;
    if (service == Service::Apple) return apple_id(id);
    return uuid(id) || (id.size() >= 16 && id.size() <= 40 && all_of(id, is_hex));
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : ", ") + word;
    return out;
}

// "+40" gives 40 and "007" gives 7, while "", "+", "-1" and "10001" give nothing. The plus sign is
// taken off first because from_chars doesn't accept one.
std::optional<std::uint64_t> offset_value(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    if (text.empty() || !all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for 64 bits comes back as an error from from_chars, not as a wrapped
    // value.
    if (error != std::errc{} || end != text.data() + text.size() || value > kMaxOffset) return std::nullopt;
    return value;
}

// Takes exactly four decimal octets. A fourth digit in an octet is left standing where a dot or
// the end is expected, and so refuses the host.
bool private_ipv4(std::string_view host) {
    unsigned octets[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= host.size() || host[at] != '.') return false;
            ++at;
        }
        const std::size_t start = at;
        while (at < host.size() && host[at] >= '0' && host[at] <= '9' && at - start < 3) ++at;
        if (at == start) return false;
        // One to three digits always fit, so the result needs no check and the octet is always
        // set.
        std::from_chars(host.data() + start, host.data() + at, octets[i]);
        if (octets[i] > 255) return false;
    }
    if (at != host.size()) return false;
    // The private ranges only: with a first octet of 172 a second of 16 to 31 passes and 32 does
    // not. Loopback is not among them.
    return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
           (octets[0] == 192 && octets[1] == 168);
}

// Wants at least one label before ".local", whose six characters alone are refused, and at most
// 253 in all. The suffix must be in lower case.
bool local_name(std::string_view host) {
    if (host.size() >= 254 || !host.ends_with(".local") || host.size() == 6) return false;
    std::string_view labels = host.substr(0, host.size() - 6);
    // Checks one label per turn. A doubled or leading dot leaves an empty label, which is refused;
    // the label with no dot after it is the last.
    while (true) {
        const std::size_t dot = labels.find('.');
        const std::string_view label = labels.substr(0, dot);
        if (label.empty() || label.size() > 63 || !all_of(label, [](char c) { return is_ascii_alnum(c) || c == '-'; }))
            return false;
        if (dot == std::string_view::npos) return true;
        labels.remove_prefix(dot + 1);
    }
}

}  // namespace

// Turns a host and port into the origin that a sign-in gets. Every refusal is the same sentence,
// whatever part was wrong.
Outcome<std::string> origin(const std::string* host, bool secure) {
    const Failure refusal{400, kNoOrigin};
    if (host == nullptr) return refusal;
    // The port is required: a host without a colon, or with nothing after the last one, is
    // refused.
    const std::size_t colon = host->rfind(':');
    if (colon == std::string::npos || colon + 1 == host->size()) return refusal;
    const std::string_view port_text = std::string_view(*host).substr(colon + 1);
    if (!all_of(port_text, [](char c) { return c >= '0' && c <= '9'; })) return refusal;
    std::uint64_t port = 0;
    auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Ports below 1024 are refused, so the default web ports 80 and 443 don't pass.
    if (error != std::errc{} || end != port_text.data() + port_text.size() || port < 1024 || port > 65535)
        return refusal;
    const std::string name = host->substr(0, colon);
    // A secure origin needs a host name that remote::is_hostname() accepts, a plain one a private
    // IPv4 address or a ".local" name. The port is printed from its number, so "08080" comes out
    // as "8080".
    if (secure ? !remote::is_hostname(name) : !(private_ipv4(name) || local_name(name))) return refusal;
    return std::string(secure ? "https://" : "http://") + name + ":" + std::to_string(port);
}

bool login_id(std::string_view text) {
    return text.size() >= 22 && text.size() <= 64 && base64url(text);
}

// Checks the form only and opens nothing: length, then forbidden bytes, then scheme, port and host
// labels. No value means the link passes.
std::optional<Failure> link(std::string_view q) {
    const Failure refusal{400, "q must be an https link of 1 to " + std::to_string(kMaxLink) + " characters"};
    if (characters(q) > kMaxLink) return refusal;
    for (std::size_t i = 0; i < q.size(); ++i) {
        const auto c = static_cast<unsigned char>(q[i]);
        if (c <= 0x20 || c == 0x7F) return refusal;
        // Unicode white space and C1 controls: U+0080-U+009F, U+00A0, U+1680, U+2000-U+200A,
        // U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
        if (c == 0xC2 && i + 1 < q.size() && static_cast<unsigned char>(q[i + 1]) <= 0xA0) return refusal;
        // These are the UTF-8 bytes of U+1680. The three-byte tests compare whole sequences, so
        // other characters that share a first byte still pass.
        if (c == 0xE1 && q.substr(i, 3) == "\xE1\x9A\x80") return refusal;
        if (c == 0xE2 && i + 2 < q.size()) {
            const auto b = static_cast<unsigned char>(q[i + 1]), d = static_cast<unsigned char>(q[i + 2]);
            // E2 80 80 to E2 80 8A are U+2000 to U+200A, then come U+2028, U+2029 and U+202F; E2
            // 81 9F below is U+205F.
            if (b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return refusal;
            if (b == 0x81 && d == 0x9F) return refusal;
        }
        if (q.substr(i, 3) == "\xE3\x80\x80" || q.substr(i, 3) == "\xEF\xBB\xBF") return refusal;
    }
    // An empty q passes the length check and the scan, and is refused here.
    if (q.size() < 8) return refusal;
    std::string scheme(q.substr(0, 8));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "https://") return refusal;
    std::string_view authority = q.substr(8);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority;
    // Splits at the first colon. A user name before an "@" never passes: after a colon the "@" is
    // no digit of a port, and without one it is no character of a label.
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || !all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return refusal;
    }
    if (host.find('.') == std::string_view::npos) return refusal;
    // Every label must be non-empty, so a host that ends in a dot is refused as well.
    while (true) {
        const std::size_t dot = host.find('.');
        const std::string_view label = host.substr(0, dot);
        if (label.empty() || !all_of(label, [](char c) { return is_ascii_alnum(c) || c == '-'; })) return refusal;
        if (dot == std::string_view::npos) return std::nullopt;
        host.remove_prefix(dot + 1);
    }
}

// Tells the user's own library by the kind, or else by the id's two-character prefix. A catalogue
// playlist's "pl." doesn't match, since its second character is "l" and not a dot.
bool mac_library(std::string_view kind, const std::optional<std::string>& id) {
    if (kind.starts_with("library-") || kind == "recommendations" || kind == "recent") return true;
    if (!id || id->size() < 2) return false;
    return id->starts_with("l.") || id->starts_with("p.") || id->starts_with("i.") || id->starts_with("r.");
}

// The lock ends with this call, so login() and finish_login() don't hold it through knows() while
// they wait in ask().
void Player::knows(const std::string& phone) {
    std::lock_guard lock(mutex_);
    phones_.insert(phone);
}

Outcome<json::Value> Player::search(const std::string& service, const std::string& q) {
    if (auto refusal = check_service(service)) return *refusal;
    if (auto refusal = check_query(q)) return *refusal;
    return ask("search", json::Value{{"service", service}, {"q", q}}, "search", service_of(service));
}

// Checks in order service, kind, the kind's own fields, offset and as, and the first refusal is
// returned. Kinds outside the three groups below are sent without id or q, even when the phone
// gave them.
Outcome<json::Value> Player::browse_as(const std::string& service, const std::string& kind,
                                       const std::optional<std::string>& id, const std::optional<std::string>& q,
                                       const std::optional<std::string>& offset, const std::optional<std::string>& as) {
    if (auto refusal = check_service(service)) return *refusal;
    const Service which = service_of(service);
    const auto& offered = kinds(which);
    if (std::find(offered.begin(), offered.end(), kind) == offered.end())
        return Failure{400, "no kind " + quote(kind) + ": one of " + joined(offered)};
    json::Value data = {{"service", service}, {"kind", kind}};
    if (kind == "album" || kind == "artist" || kind == "playlist") {
        if (!id) return Failure{400, kind + " needs an id"};
        // The id's rule follows the kind first and the service second: an album or artist id may
        // hold letters for Apple but only digits for Tidal.
        const bool good = kind == "playlist"        ? playlist_id(which, *id)
                          : which == Service::Apple ? apple_id(*id)
                                                    : tidal_id(*id);
        if (!good) return Failure{400, "bad id " + quote(*id)};
        data["id"] = *id;
    } else if (kind == "search" || kind == "suggest") {
        // Refuses a missing q, so *q below has a value; the link branch gets the same from passing
        // "" for a missing one.
        if (auto refusal = check_query(q)) return *refusal;
        data["q"] = *q;
    } else if (kind == "link") {
        if (auto refusal = link(q.value_or(""))) return *refusal;
        data["q"] = *q;
    }
    if (offset) {
        const auto value = offset_value(*offset);
        if (!value) return Failure{400, "offset must be 0 to " + std::to_string(kMaxOffset)};
        // Sent as a number, so "+40" from the phone reaches the application as 40.
        data["offset"] = *value;
    }
    // A catalogue kind is refused as soon as `as` is given, whatever its text.
    if (as) {
        if (kind == "search" || kind == "suggest" || kind == "charts" || kind == "link")
            return Failure{400, kind + " browses the computer's catalog, not as=me"};
        data["as"] = *as;
    }
    return ask("browse", std::move(data), "browse", which);
}

// The body may name only the service; phone, guest and origin come from the caller, and a body
// that tries to set them is refused.
Outcome<json::Value> Player::login(std::string_view body, const std::string& phone, bool guest,
                                   const std::string& origin) {
    std::string service;
    try {
        json::Value value = json::parse(body);
        json::expect_object(value, "struct LoginRequest");
        queue::read::only_keys(value, {"service"});
        service = json::to_string(json::need(value, "service"), "service");
    } catch (const json::Error& e) {
        return Failure{400, std::string("invalid JSON: ") + e.what()};
    }
    if (auto refusal = check_service(service)) return *refusal;
    // Done before asking, so the phone stays known even when the application refuses or doesn't
    // answer.
    knows(phone);
    auto answered = ask("login", json::Value{{"service", service}, {"phone", phone}, {"guest", guest}, {"origin", origin}},
                        "login", std::nullopt);
    if (auto* refusal = std::get_if<Failure>(&answered)) return *refusal;
    // Only the url is passed on to the phone; the rest of the answer is dropped.
    const json::Value* url = json::find(std::get<json::Value>(answered), "url");
    if (url == nullptr || !url->is_string()) return Failure{502, "the computer's player answered without a url"};
    return json::Value{{"url", *url}};
}

// Apple needs id, e and c, Tidal needs state and code, and a field of the other service refuses
// the request.
Outcome<json::Value> Player::finish_login(std::string_view body, const std::string& phone, bool guest) {
    std::string service;
    std::optional<std::string> fields[5];  // id, e, c, state, code
    // Same order as the names bound to `fields` below; the two must change together.
    static constexpr const char* names[] = {"id", "e", "c", "state", "code"};
    try {
        json::Value value = json::parse(body);
        json::expect_object(value, "struct Finish");
        queue::read::only_keys(value, {"service", "state", "code", "id", "e", "c"});
        service = json::to_string(json::need(value, "service"), "service");
        // Null reads as absent, so an Apple sign-in with "code": null still has only its own
        // fields.
        for (int i = 0; i < 5; ++i) fields[i] = queue::read::text_or_none(value, names[i]);
    } catch (const json::Error&) {
        // Unlike login(), the reader's sentence is left out of the answer.
        return Failure{400, "expected a sign-in's fields"};
    }
    const auto& [id, e, c, state, code] = fields;
    json::Value finish = {{"service", service}};
    if (service == "apple") {
        const bool good = id && e && c && !state && !code && login_id(*id) && e->size() == 87 && base64url(*e) &&
                          c->size() >= 40 && c->size() <= 8000 && base64url(*c);
        if (!good) return Failure{400, "a Apple Music sign-in needs exactly its own fields"};
        finish["id"] = *id;
        finish["e"] = *e;
        finish["c"] = *c;
    } else if (service == "tidal") {
        const bool good = state && code && !id && !e && !c && !state->empty() && characters(*state) <= 600 &&
                          !code->empty() && characters(*code) <= 2000;
        if (!good) return Failure{400, "a TIDAL sign-in needs exactly its own fields"};
        // The part of state before its first dot must have the form of a login id; without a dot
        // the whole state is tested. This gets 422 and its own sentence, apart from the 400 for
        // wrong fields.
        if (!login_id(std::string_view(*state).substr(0, state->find('.'))))
            return Failure{422, "That sign-in isn't one this computer started. Try signing in again."};
        finish["state"] = *state;
        finish["code"] = *code;
    } else {
        // The word is neither service here, so check_service() is sure to hold a failure.
        return *check_service(service);
    }
    knows(phone);
    auto answered = ask("login_finish", json::Value{{"phone", phone}, {"guest", guest}, {"finish", std::move(finish)}},
                        "account", std::nullopt);
    if (auto* refusal = std::get_if<Failure>(&answered)) return *refusal;
    return json::Value{{"account", std::move(std::get<json::Value>(answered))}};
}

Outcome<json::Value> Player::accounts(const std::string& phone) {
    auto answered = ask("accounts", json::Value{{"phone", phone}}, "accounts", std::nullopt);
    if (auto* refusal = std::get_if<Failure>(&answered)) return *refusal;
    const json::Value& held = std::get<json::Value>(answered);
    // Gives null for a missing member or an answer that is no object, so the phone always finds
    // both "apple" and "tidal".
    auto member = [&](const char* name) {
        const json::Value* v = held.is_object() ? json::find(held, name) : nullptr;
        return v != nullptr ? *v : json::Value(nullptr);
    };
    return json::Value{{"apple", member("apple")}, {"tidal", member("tidal")}};
}

}  // namespace zov::streaming
