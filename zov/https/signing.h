#pragma once
// The ACME account key and the signatures made with it: P-256 key pairs in PKCS#8,
// the key's JSON Web Key, flattened JWS with ES256, and the check that an external
// account binding handed out by the account service belongs to this key and CA.

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_fwd.h"
#include "zov/https/records.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace zov::remote_tls {

// A failure of this subsystem: one English sentence.
struct Fault {
    std::string sentence;
};

template <class T>
using Result = std::variant<T, Fault>;

template <class T>
bool failed(const Result<T>& r) { return std::holds_alternative<Fault>(r); }
template <class T>
const std::string& sentence(const Result<T>& r) { return std::get<Fault>(r).sentence; }

// Nothing, or a sentence.
using Outcome = std::optional<std::string>;

struct KeyFree {
    void operator()(EVP_PKEY* key) const;
};
// An owned key pair (or public key).
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A new ECDSA P-256 key, or the key generator's sentence.
Result<Key> generate_p256();
// The PKCS#8 DER of a private key.
std::string pkcs8_der(EVP_PKEY* key);
// Reads a PKCS#8 DER private key, or gives the reader's sentence.
Result<Key> read_pkcs8(std::string_view der);
// The OpenSSL error queue as one sentence (emptied), or `fallback`.
std::string openssl_error(std::string_view fallback);

// The key's JWK, or "the ACME key isn't P-256".
Result<Jwk> jwk_of(EVP_PKEY* key);
korvel::json::Value jwk_value(const Jwk& jwk);  // members in ascending byte order

// The flattened JWS {"payload","protected","signature"} of `payload` under
// `protected_header`, ES256; a failure begins "signing: ".
Result<korvel::json::Value> jws(EVP_PKEY* key, const korvel::json::Value& protected_header,
                                const korvel::json::Value& payload);
// The same over payload bytes as they are (empty for an ACME POST-as-GET).
Result<korvel::json::Value> jws_bytes(EVP_PKEY* key, const korvel::json::Value& protected_header, std::string_view payload);
// The 64-byte r||s form of a DER ECDSA-Sig-Value, or nothing.
std::optional<std::string> jose_signature(std::string_view der);

// Accepts `binding` only for this key's JWK and this newAccount URL; otherwise
// "the broker's binding isn't for this key and CA".
Outcome check_binding(const Eab& binding, const Jwk& jwk, std::string_view new_account_url);

// The DNS-01 TXT value of a key authorization: base64url of its SHA-256.
std::string dns01_value(std::string_view key_authorization);
// The RFC 7638 thumbprint of a JWK, base64url.
std::string thumbprint(const Jwk& jwk);

}  // namespace zov::remote_tls
