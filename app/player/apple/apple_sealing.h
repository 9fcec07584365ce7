#pragma once
// A phone's Apple Music sign-in through this computer: the one-time P-256 key pair whose
// public half the sign-in page is given, and the opening of the user token the page seals
// for it. The page agrees a secret with a key pair of its own (ECDH on P-256), derives
// the message key from it (HKDF-SHA256, no salt, the login id as info, 32 bytes) and
// seals the token with AES-256-GCM (12-byte nonce, ciphertext, 16-byte tag). OpenSSL
// underneath. Any thread.

#include <string>
#include <string_view>

namespace korvel::app::AppleSealing {

inline constexpr const char* kNotWhole = "That sign-in didn't come back whole. Sign in again.";

// A new key pair: the private key as this computer keeps it while the sign-in waits
// (never sent anywhere), and its public key as the page is given it (the uncompressed
// point, base64url without "=", 87 characters). Throws when no key can be made.
struct Key {
    std::string secret;
    std::string publicKey;
};
Key newKey();
// The public key of a kept private key, as `newKey` gives it; empty when it doesn't read.
std::string publicKeyOf(const std::string& secret);
// The user token sealed in `c` (base64url) by the page whose public key is `e` (base64url)
// for the sign-in `id` and the private key `secret`; `PhoneSignInError` with `kNotWhole`
// whatever fails.
std::string open(std::string_view e, std::string_view c, const std::string& id, const std::string& secret);

// RFC 4648 section 5, without "=".
std::string base64url(std::string_view bytes);

}  // namespace korvel::app::AppleSealing
