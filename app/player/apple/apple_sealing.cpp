/*
 * Opens the user token sealed for a phone's sign-in, and makes and reads back the key pair it is
 * sealed for. `open` runs the chain: decode both texts, load the kept private key and the page's
 * point, agree a secret, derive the message key from it and the login id, decrypt, and check the
 * result is text. The OpenSSL helpers throw `Failed` when a step doesn't succeed, and the public
 * functions turn that into their own answer. Calls share no state.
 */
#include "app/player/apple/apple_sealing.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QString>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include "app/secrets/phone_sign_ins.h"

namespace korvel::app::AppleSealing {

namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
constexpr std::size_t kPoint = 65;     // an uncompressed P-256 point
constexpr std::size_t kMaxSealed = 64 * 1024;  // a user token is far smaller

// One deleter with an overload per OpenSSL type, so that `Owned` frees its object on each path
// out, a thrown `Failed` included.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Carries no detail on purpose of its use: `open` answers with the same message whichever step
// threw it. It is local to this namespace, so a public function that calls these helpers has to
// catch it.
struct Failed {};

std::string bytesOf(const QByteArray& data) { return std::string(data.constData(), static_cast<std::size_t>(data.size())); }

// Base64url with or without "=", nothing else; none otherwise.
std::optional<std::string> unbase64url(std::string_view text) {
    // Bounds the work before decoding. Base64 grows data by a third, so a box of 65536 bytes takes
    // about 87400 characters and passes the limit of 131072; `open` checks the decoded size
    // exactly.
    if (text.size() > kMaxSealed * 2) return std::nullopt;
    for (char ch : text)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_' && ch != '=') return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return bytesOf(*decoded);
}

// `secret` is the base64 DER that `newKey` wrote. An empty or damaged one gives no key, and a key
// of another type than EC is refused here, before it reaches the agreement.
Owned<EVP_PKEY> privateKey(const std::string& secret) {
    const auto der = QByteArray::fromBase64(QByteArray::fromStdString(secret));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    Owned<EVP_PKEY> key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) throw Failed{};
    return key;
}

std::string pointOf(EVP_PKEY* key) {
    unsigned char point[kPoint];
    std::size_t length = 0;
    // OpenSSL can also write a point compressed, in 33 bytes; the length and the leading 0x04 make
    // sure the page is given the uncompressed form.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
        length != kPoint || point[0] != 0x04)
        throw Failed{};
    return std::string(reinterpret_cast<const char*>(point), length);
}

Owned<EVP_PKEY> publicKey(const std::string& point) {
    if (point.size() != kPoint || point[0] != 0x04) throw Failed{};
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    char group[] = "prime256v1";
    std::string copy = point;
    // The parameters only point at `group` and `copy`, which must therefore outlive the `fromdata`
    // call; a length of 0 has OpenSSL measure the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* made = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 || EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params) != 1)
        throw Failed{};
    Owned<EVP_PKEY> key(made);
    // Not just any 65 bytes: a point on the curve.
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) throw Failed{};
    return key;
}

// Derives twice: the first call, without a buffer, only tells the length, the second fills the
// string. Both keys must be on the same curve.
std::string agreed(EVP_PKEY* mine, EVP_PKEY* theirs) {
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, mine, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
        throw Failed{};
    std::string secret(length, '\0');
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) != 1) throw Failed{};
    secret.resize(length);
    return secret;
}

// Both arguments are taken by value because the parameters need writable pointers to them. As
// `info` goes into the key, a box sealed for one login id doesn't open under another.
std::string messageKey(std::string shared, std::string info) {
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    Owned<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string key(32, '\0');
    if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), key.size(), params) != 1)
        throw Failed{};
    return key;
}

std::string opened(const std::string& key, const std::string& box) {
    if (box.size() < kNonce + kTag) throw Failed{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(box.data());
    // The box is nonce, ciphertext, tag: one of 128 bytes has 128 - 12 - 16 = 100 sealed bytes,
    // with the tag starting at 112. The size check above keeps this subtraction from wrapping
    // round.
    const std::size_t sealed = box.size() - kNonce - kTag;
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    std::string plain(sealed, '\0');
    int length = 0;
    int last = 0;
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::string tag = box.substr(kNonce + sealed);
    // The order matters: the nonce length is set before the key and nonce, and the tag before the
    // final call, which is what verifies it. Until that call succeeds `plain` holds unverified
    // bytes, so nothing is returned earlier.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonce), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), bytes) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &length, bytes + kNonce, static_cast<int>(sealed)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + length, &last) != 1)
        throw Failed{};
    plain.resize(static_cast<std::size_t>(length + last));
    return plain;
}

// Decoding replaces malformed UTF-8 with U+FFFD, so such bytes don't come back the same from the
// round trip. Empty text, which a box of just nonce and tag would give, is refused too.
bool isText(const std::string& text) {
    return !text.empty() && QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
                                QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string base64url(std::string_view bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

Key newKey() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("no P-256 key could be made");
    unsigned char* der = nullptr;
    // With `der` null, OpenSSL allocates the buffer and leaves it to the caller. It holds the
    // private key, so it is wiped as it is freed below.
    const int length = i2d_PrivateKey(key.get(), &der);
    if (length <= 0) throw std::runtime_error("the P-256 key doesn't write");
    Key out;
    out.secret = QByteArray(reinterpret_cast<const char*>(der), length).toBase64().toStdString();
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    try {
        out.publicKey = base64url(pointOf(key.get()));
    } catch (const Failed&) {
        throw std::runtime_error("the P-256 key has no public point");
    }
    return out;
}

std::string publicKeyOf(const std::string& secret) {
    try {
        // The public point is read out of the private key, so only the secret has to be kept.
        return base64url(pointOf(privateKey(secret).get()));
    } catch (const Failed&) {
        return "";
    }
}

std::string open(std::string_view e, std::string_view c, const std::string& id, const std::string& secret) {
    try {
        const auto point = unbase64url(e);
        const auto box = unbase64url(c);
        if (!point || !box || box->size() > kMaxSealed) throw Failed{};
        const Owned<EVP_PKEY> mine = privateKey(secret);
        const Owned<EVP_PKEY> theirs = publicKey(*point);
        const std::string token = opened(messageKey(agreed(mine.get(), theirs.get()), id), *box);
        if (!isText(token)) throw Failed{};
        return token;
    } catch (const Failed&) {
        throw PhoneSignInError(kNotWhole);
    }
}

}  // namespace korvel::app::AppleSealing
