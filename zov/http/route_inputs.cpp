/*
 * Reads and checks the small inputs that come in a request's path and query. form_pairs splits and
 * decodes a query; form_value picks from its pairs, and form_number passes the picked value on to
 * query_number. raw_value walks the same pieces without decoding. output_uid and preset_id_refusal
 * judge identifiers. Faults come back as ready 400 refusals, so a route can return them unchanged.
 */
#include "zov/http/route_inputs.h"

#include <charconv>

#include "zov/http/percent.h"
#include "zov/support/quoted.h"
#include "zov/support/utf8.h"

namespace zov {

namespace {

constexpr std::size_t kMaxUidBytes = 512;
constexpr std::size_t kMaxPresetIdBytes = 64;

// "+" for a space and lenient percent escapes, then lossy UTF-8.
std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            // Reached when both digits are valid; other "%" signs are copied as they are, so
            // "a+b%20c%zz" gives "a b c%zz". This is more lenient than unescape, which refuses
            // such text.
            bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Repaired after all escapes are joined, since "%C3" and "%A9" make one character together but
    // are invalid apart.
    return utf8::lossy(bytes);
}

bool control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

// Splits before decoding, so an escaped "&" or "=" stays data: "a=1&&b=x%26y&c" gives (a, 1), (b,
// x&y) and (c, empty).
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // The npos case needs its own branch: npos + 1 wraps to 0, which would keep the whole
        // query and loop forever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // Without the same npos branch, a piece with no "=" would get its own name as its value.
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        pairs.emplace_back(form_decode(name), form_decode(value));
    }
    return pairs;
}

std::optional<std::string> form_value(std::string_view query, std::string_view key) {
    for (auto& [name, value] : form_pairs(query)) {
        // The pairs are a temporary owned by this loop, so the value can be moved out instead of
        // copied.
        if (name == key) return std::move(value);
    }
    return std::nullopt;
}

std::optional<std::string_view> raw_value(std::string_view query, std::string_view key) {
    for (;;) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // The "=" test right after the key keeps "a" from matching "ab=1". The key is compared
        // undecoded, so "%61=1" does not match "a" either, and a bare "a" counts as absent.
        if (piece.size() > key.size() && piece.substr(0, key.size()) == key && piece[key.size()] == '=') {
            // The result is a view into the query and is valid only as long as the query's text.
            return piece.substr(key.size() + 1);
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

std::variant<std::uint64_t, StatusText> query_number(std::string_view name, std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t number = 0;
    // Parsing stops at the first non-digit, so "12x" leaves end short of the text's end.
    // 18446744073709551616, one past the largest value, sets error instead.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars takes no sign of its own here (the type is unsigned), so only digits pass.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return StatusText{400, "bad " + std::string(name) + " " + quote(text)};
    }
    return number;
}

std::variant<std::optional<std::uint64_t>, StatusText> form_number(std::string_view query, std::string_view key) {
    auto value = form_value(query, key);
    // An absent key is no error, but "n=" is present with an empty value and is refused by
    // query_number.
    if (!value) return std::optional<std::uint64_t>();
    auto number = query_number(key, *value);
    if (auto* refusal = std::get_if<StatusText>(&number)) return *refusal;
    return std::optional<std::uint64_t>(std::get<std::uint64_t>(number));
}

std::variant<std::string, StatusText> output_uid(std::string_view segment, bool checked) {
    const StatusText bad{400, "bad output uid"};
    auto uid = unescape(segment);
    if (!uid) return bad;
    if (checked) {
        // The limit applies to decoded bytes, so "%41" counts as one.
        if (uid->empty() || uid->size() > kMaxUidBytes) return bad;
        for (std::size_t at = 0; at < uid->size();) {
            // unescape has already refused invalid UTF-8, so next yields a code point here; it
            // also moves at forward, which is what ends the loop.
            if (control(*utf8::next(*uid, at))) return bad;
        }
    }
    return std::move(*uid);
}

std::optional<StatusText> preset_id_refusal(std::string_view id) {
    bool allowed = !id.empty() && id.size() <= kMaxPresetIdBytes;
    for (char c : id) {
        // Once false, allowed stays false, including for an empty or overlong id.
        allowed = allowed && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    }
    if (!allowed) return StatusText{400, "bad id " + quote(id) + ": use 1-64 of A-Z a-z 0-9 - _"};
    // The comparison is exact, so "Compare" is accepted.
    if (id == "compare" || id == "draft") return StatusText{400, "bad id " + quote(id) + ": it names a route"};
    return std::nullopt;
}

}  // namespace zov
