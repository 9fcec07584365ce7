/*
 * Turns P-256 keys into what ACME requests need, with OpenSSL doing the cryptography. A key is
 * generated or read from PKCS#8, jwk_of takes out its public half, and jws_bytes signs a header
 * and payload, passing OpenSSL's DER signature through jose_signature to get the fixed 64 bytes of
 * ES256. check_binding and thumbprint work from the JWK, without the private key. The state shared
 * between calls is OpenSSL's per-thread error queue, which openssl_error empties into a sentence,
 * so that an old error doesn't turn up in a later one.
 */
#include "zov/https/signing.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

#include "base/json.h"
#include "zov/https/encoding.h"

namespace zov::remote_tls {
namespace json = korvel::json;
namespace {

struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// One DER element at `at`: tag, content offset and length, or nothing.
struct Element {
    unsigned char tag;
    std::size_t start;
    std::size_t length;
};
// Takes short lengths and long ones of one to four octets; the indefinite form (0x80) is refused.
// The bytes 30 45 at 0 give start 2 and length 69, while 30 81 80 gives start 3 and length 128.
std::optional<Element> element(std::string_view der, std::size_t at) {
    if (at + 2 > der.size()) return std::nullopt;
    auto tag = static_cast<unsigned char>(der[at]);
    auto first = static_cast<unsigned char>(der[at + 1]);
    std::size_t pos = at + 2, length = first;
    if (first == 0x80 || first > 0x84) return std::nullopt;
    if (first > 0x80) {
        std::size_t count = first - 0x80;
        if (pos + count > der.size()) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(der[pos + i]);
        pos += count;
    }
    // pos is at most der.size() by now, so the subtraction can't wrap, whereas pos + length could
    // where size_t has 32 bits.
    if (length > der.size() - pos) return std::nullopt;
    return Element{tag, pos, length};
}

std::string sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

std::string openssl_error(std::string_view fallback) {
    std::string out;
    // ERR_get_error removes the oldest entry each time, so the causes are joined oldest first and
    // the queue ends empty.
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!out.empty()) out += "; ";
        out += buffer;
    }
    return out.empty() ? std::string(fallback) : out;
}

Result<Key> generate_p256() {
    EVP_PKEY* raw = EVP_EC_gen("P-256");
    if (raw == nullptr) return Fault{"the key generator failed: " + openssl_error("no P-256 key")};
    return Key(raw);
}

std::string pkcs8_der(EVP_PKEY* key) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, CtxFree> info(EVP_PKEY2PKCS8(key));
    if (!info) return {};
    // A null `out` makes OpenSSL allocate the buffer, which is why it goes back through
    // OPENSSL_free once copied. Failure gives an empty string, so callers must check for that.
    unsigned char* out = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
    if (length <= 0) return {};
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

Result<Key> read_pkcs8(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, CtxFree> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    // The decoder moves p past what it consumed; stopping short of the end means trailing bytes,
    // and those are refused too.
    if (!info || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        ERR_clear_error();
        return Fault{"not a PKCS#8 document"};
    }
    EVP_PKEY* key = EVP_PKCS82PKEY(info.get());
    if (key == nullptr) return Fault{openssl_error("not a private key")};
    return Key(key);
}

Result<Jwk> jwk_of(EVP_PKEY* key) {
    unsigned char point[133];
    std::size_t length = 0;
    bool is_p256 = EVP_PKEY_is_a(key, "EC") == 1;
    if (is_p256) {
        char group[64] = {};
        std::size_t group_length = 0;
        // OpenSSL reports P-256 under the name prime256v1, whichever alias the key was made with.
        is_p256 = EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_length) == 1 &&
                  std::string_view(group) == "prime256v1";
    }
    if (is_p256 && EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1)
        is_p256 = false;
    // Only the uncompressed point passes: the octet 4, then 32 bytes of x and 32 of y, 65 in all.
    // A compressed point has 33 bytes and is refused.
    if (!is_p256 || length != 65 || point[0] != 4) {
        ERR_clear_error();
        return Fault{"the ACME key isn't P-256"};
    }
    std::string_view bytes(reinterpret_cast<char*>(point), length);
    // Both coordinates keep their full 32 bytes, leading zeros included, as a JWK requires;
    // trimming them would also change the thumbprint.
    return Jwk{"EC", "P-256", b64url(bytes.substr(1, 32)), b64url(bytes.substr(33, 32))};
}

// thumbprint hashes exactly this object, so adding or renaming a member here changes every
// thumbprint and the key authorizations built on it.
json::Value jwk_value(const Jwk& jwk) {
    json::Value v = json::Value::object();
    v["crv"] = jwk.crv;
    v["kty"] = jwk.kty;
    v["x"] = jwk.x;
    v["y"] = jwk.y;
    return v;
}

std::optional<std::string> jose_signature(std::string_view der) {
    auto outer = element(der, 0);
    // The outer SEQUENCE must fill the input exactly, so spare bytes after the signature make it
    // unreadable.
    if (!outer || outer->tag != 0x30 || outer->start + outer->length != der.size()) return std::nullopt;
    std::string out(64, '\0');
    std::size_t at = outer->start;
    for (int half = 0; half < 2; ++half) {
        auto number = element(der, at);
        if (!number || number->tag != 0x02 || number->start + number->length > der.size()) return std::nullopt;
        std::string_view content = der.substr(number->start, number->length);
        while (!content.empty() && content.front() == '\0') content.remove_prefix(1);
        // DER puts a zero octet before a number whose top bit is set, giving 33 bytes for a
        // full-size half; after the zeros are stripped, anything still over 32 can't be a P-256
        // value.
        if (content.size() > 32) return std::nullopt;
        // Right-aligns the number in its half, the zeros already in `out` serving as padding. A
        // 31-byte s (half 1) starts at 32 + 32 - 31 = 33 and ends at byte 63.
        out.replace(static_cast<std::size_t>(half) * 32 + 32 - content.size(), content.size(), content);
        at = number->start + number->length;
    }
    if (at != der.size()) return std::nullopt;
    return out;
}

Result<json::Value> jws(EVP_PKEY* key, const json::Value& protected_header, const json::Value& payload) {
    return jws_bytes(key, protected_header, json::write(payload));
}

Result<json::Value> jws_bytes(EVP_PKEY* key, const json::Value& protected_header, std::string_view payload) {
    // The signature covers these base64url texts, not the JSON, and the same strings go into the
    // result; writing the header a second time could give the receiver other bytes than those
    // signed.
    std::string p = b64url(json::write(protected_header));
    std::string q = b64url(payload);
    std::string input = p + "." + q;
    std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
    std::size_t length = 0;
    // With no output buffer, EVP_DigestSign only reports the largest size a signature may have;
    // the second call signs.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        return Fault{"signing: " + openssl_error("the signer failed")};
    std::string der(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
        return Fault{"signing: " + openssl_error("the signer failed")};
    // DER signatures vary in length with the size of r and s. Without this cut the unused tail
    // would stay, and jose_signature would refuse it as trailing bytes.
    der.resize(length);
    auto signature = jose_signature(der);
    if (!signature) return Fault{"an ECDSA signature zov can't read"};
    json::Value out = json::Value::object();
    out["payload"] = q;
    out["protected"] = p;
    out["signature"] = b64url(*signature);
    return out;
}

Outcome check_binding(const Eab& binding, const Jwk& jwk, std::string_view new_account_url) {
    const std::string refused = "the broker's binding isn't for this key and CA";
    // Malformed JSON throws json::Error, which ends in the same sentence as every other refusal
    // here.
    try {
        auto header_text = unb64url(binding.protected_);
        auto payload_text = unb64url(binding.payload);
        if (!header_text || !payload_text) return refused;
        json::Value header_value = json::parse(*header_text);
        if (!header_value.is_object()) return refused;
        const json::Value* alg = json::find(header_value, "alg");
        const json::Value* kid = json::find(header_value, "kid");
        const json::Value* url = json::find(header_value, "url");
        if (alg == nullptr || !alg->is_string()) return refused;
        auto a = alg->get<std::string>();
        // An external account binding is made with a MAC key shared with the CA, hence HMAC
        // algorithms only, never the account key's ES256.
        if (a != "HS256" && a != "HS384" && a != "HS512") return refused;
        if (kid == nullptr || !kid->is_string() || kid->get<std::string>().empty()) return refused;
        // Compared as plain text: a different case or a trailing slash counts as another CA.
        if (url == nullptr || !url->is_string() || url->get<std::string>() != new_account_url) return refused;
        // RFC 8555 bars a nonce from the binding's header, and the key is named by `kid`, so a
        // `jwk` has no place beside it.
        if (json::find(header_value, "nonce") != nullptr || json::find(header_value, "jwk") != nullptr) return refused;
        if (!(read_jwk(*payload_text) == jwk)) return refused;
    } catch (const json::Error&) {
        return refused;
    }
    return std::nullopt;
}

std::string dns01_value(std::string_view key_authorization) { return b64url(sha256(key_authorization)); }

// RFC 7638 hashes the JSON without whitespace and with sorted members, so this relies on
// json::write's form as well as on jwk_value.
std::string thumbprint(const Jwk& jwk) { return b64url(sha256(json::write(jwk_value(jwk)))); }

}  // namespace zov::remote_tls
