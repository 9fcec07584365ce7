#pragma once
// Proof keys for the sign-ins (RFC 7636, S256): a verifier of 32 random bytes and its
// challenge, both in URL-safe Base64 without padding (43 characters).

#include <string>

namespace korvel::app::pkce {

// Throws std::runtime_error when the system's random generator fails.
std::string verifier();
std::string challenge(const std::string& verifier);

}  // namespace korvel::app::pkce
