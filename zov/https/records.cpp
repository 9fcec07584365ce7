/*
 * Turns the engine's records into JSON text and back. Each reader passes its text through
 * object_of, which yields a JSON object or throws, and then takes the members out with small typed
 * helpers that throw on a wrong type. The writers build an object member by member and use the
 * same names, so a member added on one side needs its match on the other. Nothing here keeps state
 * between calls.
 */
#include "zov/https/records.h"

#include <algorithm>
#include <limits>

#include "base/json.h"

namespace zov::remote_tls {
namespace json = korvel::json;
namespace {

// Finds where a text stops being JSON, as a byte offset, or nothing when it is JSON.
struct SyntaxProbe : nlohmann::json_sax<nlohmann::json> {
    std::optional<std::size_t> at;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false stops the parser, so the first error is the one recorded.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        at = position;
        return false;
    }
};

// A stored record can hold a private key, so a text that is not JSON is reported by
// where it breaks only, never with the text the parser last read.
json::Value object_of(std::string_view text, std::string_view what) {
    json::Value value;
    try {
        value = json::parse(text);
    } catch (const json::Error&) {
        SyntaxProbe probe;
        // The last argument makes the parse strict, so text left over after a complete value
        // counts as an error as well.
        nlohmann::json::sax_parse(text.begin(), text.end(), &probe, nlohmann::json::input_format_t::json, true);
        // If the probe finds no syntax error, the text was refused for some other reason, and the
        // first error is passed on unchanged.
        if (!probe.at) throw;
        // The position counts bytes read, including the one that broke the parse, and can lie past
        // the end when the text stops early, hence the clamp.
        std::size_t line = 1, column = 1, end = std::min(*probe.at, text.size());
        for (std::size_t i = 0; i + 1 < end; ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw json::Error("not JSON at line " + std::to_string(line) + " column " + std::to_string(column));
    }
    json::expect_object(value, what);
    return value;
}

// Refuses any member outside `allowed` (the JWK and the binding admit only their own).
void only(const json::Value& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [name, value] : object.items()) {
        bool known = false;
        for (auto a : allowed) known = known || name == a;
        if (!known) throw json::Error("unknown field `" + name + "`");
    }
}

std::string text(const json::Value& object, std::string_view key) {
    return json::to_string(json::need(object, key), key);
}

// An absent member and an explicit null both give no value, which lets the null that the writers
// put for an empty optional read back as empty. Another type isn't taken as absent but goes to the
// string conversion.
std::optional<std::string> optional_text(const json::Value& object, std::string_view key) {
    const json::Value* member = json::find(object, key);
    if (member == nullptr || member->is_null()) return std::nullopt;
    return json::to_string(*member, key);
}

std::uint64_t u64(const json::Value& value, std::string_view key) {
    // A number written with a fraction or exponent is a float to the parser, so 5.0 is refused
    // here and not cut down to 5.
    if (!value.is_number_integer()) {
        if (value.is_number_float())
            throw json::Error("invalid type: floating point, expected u64 for `" + std::string(key) + "`");
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected u64 for `" +
                          std::string(key) + "`");
    }
    return json::to_u64(value, key);
}

Eab eab_of(const json::Value& value, std::string_view key) {
    // read_eab comes with a value already known to be an object, but the nested members of an
    // account or a binding arrive unchecked, and this test covers them.
    if (!value.is_object())
        throw json::Error("invalid type: " + std::string(json::kind_name(value)) + ", expected struct Eab for `" +
                          std::string(key) + "`");
    only(value, {"protected", "payload", "signature"});
    return Eab{text(value, "protected"), text(value, "payload"), text(value, "signature")};
}

// The member names must stay equal to the list in eab_of, which refuses others; an extra one here
// would make stored accounts unreadable.
json::Value eab_value(const Eab& eab) {
    json::Value out = json::Value::object();
    out["protected"] = eab.protected_;
    out["payload"] = eab.payload;
    out["signature"] = eab.signature;
    return out;
}

}  // namespace

// Tests for zerossl alone, so a further Ca value would be written as "letsencrypt" until it gets a
// branch here and in ca_from_word.
std::string_view ca_word(Ca ca) { return ca == Ca::zerossl ? "zerossl" : "letsencrypt"; }

// The match is exact and case-sensitive, so "ZeroSSL" gives nothing.
std::optional<Ca> ca_from_word(std::string_view word) {
    if (word == "zerossl") return Ca::zerossl;
    if (word == "letsencrypt") return Ca::letsencrypt;
    return std::nullopt;
}

std::string account_item(Ca ca) { return "acme-" + std::string(ca_word(ca)); }

Enrollment read_enrollment(std::string_view text_) {
    json::Value v = object_of(text_, "struct Enrollment");
    return Enrollment{text(v, "hostname"), text(v, "credential")};
}

Generation read_generation(std::string_view text_) {
    json::Value v = object_of(text_, "struct Generation");
    Generation g;
    g.hostname = text(v, "hostname");
    std::string word = text(v, "ca");
    auto ca = ca_from_word(word);
    // The message lists the accepted words without repeating the one found.
    if (!ca) throw json::Error("unknown variant, expected `zerossl` or `letsencrypt` for `ca`");
    g.ca = *ca;
    g.chain = text(v, "chain");
    g.key = text(v, "key");
    return g;
}

Schedule read_schedule(std::string_view text_) {
    json::Value v = object_of(text_, "struct Schedule");
    Schedule s;
    s.serial = text(v, "serial");
    s.next_at = u64(json::need(v, "next_at"), "next_at");
    s.retry_at = u64(json::need(v, "retry_at"), "retry_at");
    std::uint64_t failures = u64(json::need(v, "failures"), "failures");
    // Checked before the cast, which would otherwise turn 4294967296 into 0 and make a long run of
    // failures look like none.
    if (failures > std::numeric_limits<std::uint32_t>::max())
        throw json::Error("invalid value: integer `" + std::to_string(failures) + "`, expected u32 for `failures`");
    s.failures = static_cast<std::uint32_t>(failures);
    s.ari_at = u64(json::need(v, "ari_at"), "ari_at");
    const json::Value* window = json::find(v, "window");
    if (window != nullptr && !window->is_null()) {
        // The window is either wholly there or absent: an array of one or three numbers is an
        // error. The order of the two numbers isn't checked, so [200, 100] is read as it stands.
        if (!window->is_array() || window->size() != 2)
            throw json::Error("invalid value for `window`, expected a tuple of size 2");
        s.window = std::pair{u64((*window)[0], "window"), u64((*window)[1], "window")};
    }
    return s;
}

StoredAccount read_stored_account(std::string_view text_) {
    json::Value v = object_of(text_, "struct StoredAccount");
    StoredAccount a;
    a.key = text(v, "key");
    const json::Value* eab = json::find(v, "eab");
    // The binding is optional, but once present it must be complete, as eab_of reads all three of
    // its members.
    if (eab != nullptr && !eab->is_null()) a.eab = eab_of(*eab, "eab");
    a.url = optional_text(v, "url");
    a.directory = text(v, "directory");
    return a;
}

Jwk read_jwk(std::string_view text_) {
    json::Value v = object_of(text_, "struct Jwk");
    // Surplus members are refused before the four are read. Their contents are taken as plain
    // text, without a check of the key type, the curve or the coordinates.
    only(v, {"kty", "crv", "x", "y"});
    return Jwk{text(v, "kty"), text(v, "crv"), text(v, "x"), text(v, "y")};
}

Eab read_eab(std::string_view text_) { return eab_of(object_of(text_, "struct Eab"), "eab"); }

Binding read_binding(std::string_view text_) {
    json::Value v = object_of(text_, "struct Binding");
    std::string directory = text(v, "directory");
    // The error texts name the member as external_account_binding, where read_eab and
    // read_stored_account say eab.
    return Binding{directory, eab_of(json::need(v, "external_account_binding"), "external_account_binding")};
}

Device read_device(std::string_view text_) {
    json::Value v = object_of(text_, "struct Device");
    Device d;
    // The address may be missing or null, whereas published is a required boolean; a reply without
    // it is not taken as false.
    d.address = optional_text(v, "address");
    d.published = json::to_bool(json::need(v, "published"), "published");
    return d;
}

Presented read_presented(std::string_view text_) {
    json::Value v = object_of(text_, "struct Presented");
    return Presented{text(v, "attempt"), text(v, "name")};
}

Removed read_removed(std::string_view text_) {
    json::Value v = object_of(text_, "struct Removed");
    return Removed{json::to_bool(json::need(v, "removed"), "removed")};
}

std::string write(const Generation& r) {
    json::Value v = json::Value::object();
    v["hostname"] = r.hostname;
    // Written through ca_word, so the stored text doesn't depend on the enum's numeric values and
    // reordering Ca leaves old records readable.
    v["ca"] = std::string(ca_word(r.ca));
    v["chain"] = r.chain;
    v["key"] = r.key;
    return json::write(v);
}

std::string write(const Schedule& r) {
    json::Value v = json::Value::object();
    v["serial"] = r.serial;
    v["next_at"] = r.next_at;
    v["retry_at"] = r.retry_at;
    v["failures"] = r.failures;
    v["ari_at"] = r.ari_at;
    // A window of 100 to 200 becomes [100,200]. A default-made value is null, which read_schedule
    // takes as no window.
    v["window"] = r.window ? json::Value::array({r.window->first, r.window->second}) : json::Value();
    return json::write(v);
}

std::string write(const StoredAccount& r) {
    json::Value v = json::Value::object();
    v["key"] = r.key;
    v["eab"] = r.eab ? eab_value(*r.eab) : json::Value();
    // An empty url is written as "" and a missing one as null, so the two stay distinct when read
    // back.
    v["url"] = r.url ? json::Value(*r.url) : json::Value();
    v["directory"] = r.directory;
    return json::write(v);
}

// These are exactly the four members read_jwk admits, so another one added here has to be added to
// its list too.
std::string write(const Jwk& r) {
    json::Value v = json::Value::object();
    v["kty"] = r.kty;
    v["crv"] = r.crv;
    v["x"] = r.x;
    v["y"] = r.y;
    return json::write(v);
}

std::string write(const Eab& r) { return json::write(eab_value(r)); }

}  // namespace zov::remote_tls
