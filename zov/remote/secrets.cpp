/*
 * Turns phone secrets into hashes and cookies, and finds them again in a request. On the way in,
 * `cookie_hash` takes the request's cookie and hashes it for that kind of connection; on the way
 * out, `set_cookie` writes the secret under the same name. The `secure` flag picks both the
 * cookie's name and the hash's prefix, so a secret must be hashed and looked up with the flag it
 * was issued with.
 */
#include "zov/remote/secrets.h"

#include <openssl/evp.h>

#include <array>

namespace zov::remote {
namespace {

// Keeps the hashes of HTTPS-issued secrets apart from plain ones; six bytes.
constexpr std::string_view kSecurePrefix = "korvl\x01";
// Hashes already stored were taken over these bytes, so changing them would stop such secrets from
// matching.
static_assert(kSecurePrefix.size() == 6);

std::string_view trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string secret_sha256(std::string_view secret, bool secure) {
    std::string input;
    if (secure) input = kSecurePrefix;
    input += secret;
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (unsigned char b : digest) {
        // High half first, two digits even for small bytes: 0x0f gives "0f".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xf]);
    }
    return text;
}

bool same_hash(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Volatile keeps the compiler from ending the loop early once a difference is known.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = static_cast<unsigned char>(difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return difference == 0;
}

std::optional<std::string> cookie_named(std::string_view header_value, std::string_view name) {
    while (true) {
        std::size_t semicolon = header_value.find(';');
        std::string_view piece = trim(header_value.substr(0, semicolon));
        // The size test keeps `piece[name.size()]` in range, and the "=" test refuses longer names
        // that merely begin with this one.
        if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=') {
            std::string_view value = piece.substr(name.size() + 1);
            // An empty value ends this header's search even if a later piece has one;
            // `request_cookie` still tries the next header.
            if (value.empty()) return std::nullopt;
            return std::string(value);
        }
        if (semicolon == std::string_view::npos) return std::nullopt;
        header_value.remove_prefix(semicolon + 1);
    }
}

std::string_view cookie_name(bool secure) { return secure ? kSecureCookie : kPlainCookie; }

std::optional<std::string> request_cookie(const std::vector<request::Header>& headers, bool secure) {
    for (const request::Header& header : headers) {
        if (!request::same_name(header.name, "Cookie")) continue;
        if (auto value = cookie_named(header.value, cookie_name(secure))) return value;
    }
    return std::nullopt;
}

std::optional<std::string> cookie_hash(const std::vector<request::Header>& headers, bool secure) {
    auto cookie = request_cookie(headers, secure);
    if (!cookie) return std::nullopt;
    return secret_sha256(*cookie, secure);
}

std::string set_cookie(std::string_view secret, bool secure, std::uint64_t max_age_seconds) {
    std::string value(cookie_name(secure));
    value += '=';
    value += secret;
    // Browsers take a "__Host-" cookie only with Secure, Path=/ and no Domain.
    value += secure ? "; Secure; HttpOnly; SameSite=Strict; Path=/; Max-Age=" : "; HttpOnly; SameSite=Strict; Path=/; Max-Age=";
    value += std::to_string(max_age_seconds);
    return value;
}

}  // namespace zov::remote
