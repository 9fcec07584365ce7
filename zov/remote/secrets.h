#pragma once
// Phone secrets and their cookies. The daemon hands a phone a random secret when it
// pairs or joins and keeps only its SHA-256; the browser sends the secret back as a
// cookie. Hashes of secrets issued over HTTPS are taken over a fixed prefix first, so a
// secret only opens the kind of connection it was issued on.
//
// Secrets never reach the log: nothing here writes one anywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zov/http/request.h"

namespace zov::remote {

inline constexpr std::string_view kSecureCookie = "__Host-korvel_remote";
inline constexpr std::string_view kPlainCookie = "korvel_remote";
inline constexpr std::uint64_t kMemberCookieSeconds = 315360000;  // 3650 days

// SHA-256 of the secret (after the HTTPS prefix when `secure`), 64 lowercase hex digits.
std::string secret_sha256(std::string_view secret, bool secure);

// Equal lengths, then every byte compared without stopping at the first difference.
bool same_hash(std::string_view a, std::string_view b);

// The value of the cookie `name` in one Cookie header's value: the first piece (split
// at ";", trimmed) that begins with the name and "=" decides; an empty value is none.
std::optional<std::string> cookie_named(std::string_view header_value, std::string_view name);

// The remote cookie's name for a connection of that kind.
std::string_view cookie_name(bool secure);

// The request's remote cookie: the first Cookie header that yields a value decides.
std::optional<std::string> request_cookie(const std::vector<request::Header>& headers, bool secure);
// The hash of the request's remote cookie, none without one.
std::optional<std::string> cookie_hash(const std::vector<request::Header>& headers, bool secure);

// The Set-Cookie value that gives the browser the secret for `max_age_seconds`.
std::string set_cookie(std::string_view secret, bool secure, std::uint64_t max_age_seconds);

}  // namespace zov::remote
