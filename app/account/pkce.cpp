/*
 * Turns fresh random bytes into a verifier and hashes a verifier into its challenge, both through
 * one Base64 step.
 */
#include "app/account/pkce.h"

#include <array>
#include <stdexcept>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QByteArray>

namespace korvel::app::pkce {
namespace {

std::string urlSafe(const unsigned char* bytes, int size) {
    QByteArray raw(reinterpret_cast<const char*>(bytes), size);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

}  // namespace

std::string verifier() {
    std::array<unsigned char, 32> bytes{};
    // Any result but 1 means the bytes are not random.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("the system's random generator failed");
    return urlSafe(bytes.data(), static_cast<int>(bytes.size()));
}

std::string challenge(const std::string& verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // Hashes the verifier's text, not the 32 bytes behind it, as the server hashes the text it is
    // sent.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return urlSafe(digest.data(), static_cast<int>(digest.size()));
}

}  // namespace korvel::app::pkce
