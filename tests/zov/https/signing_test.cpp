// Base64url, ES256 signatures checked by OpenSSL's own verifier, the DER-to-JOSE
// signature form, and the binding check.

#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/https/encoding.h"
#include "zov/https/signing.h"

namespace zov::remote_tls {
namespace {
namespace signing_test {
namespace json = korvel::json;

// The rows cover empty input, a zero byte, the URL-safe alphabet and lengths that leave a partial
// group. For example, FB FF is 16 bits, cut into 62, 63 and 60 once two zero bits are added, which
// gives "-_8" with no padding sign.
TEST(Encoding, Base64urlAndHeaders) {
    struct Row { std::string bytes; std::string text; };
    for (const Row& row : std::vector<Row>{{"", ""}, {std::string(1, '\0'), "AA"}, {"\xfb\xff", "-_8"}, {"abc", "YWJj"}, {"\xff\xfe\xfd\xfc", "__79_A"}}) {
        EXPECT_EQ(b64url(row.bytes), row.text);
        EXPECT_EQ(unb64url(row.text), row.bytes);
    }
    // One character left over after groups of four holds six bits, too few for a byte, so "A" and
    // "AAAAA" are refused. The others hold padding, a space, and the "+" and "/" of the plain
    // base64 alphabet.
    for (const char* bad : {"A", "AAAAA", "AA==", "AA A", "a+b/"}) EXPECT_FALSE(unb64url(bad)) << bad;

    // Lookup ignores case and the first match wins, so "second" is not returned. A tab is allowed
    // in a value but the DEL byte is not: Location then reads just like a header that is absent.
    Headers headers{{"replay-nonce", "abc\t1"}, {"Replay-Nonce", "second"}, {"Location", "x\x7f"}};
    EXPECT_EQ(header(headers, "Replay-Nonce"), "abc\t1");
    EXPECT_FALSE(header(headers, "location"));
    EXPECT_FALSE(header(headers, "Retry-After"));
}

TEST(Signing, JoseSignatureFromDer) {
    // Builds SEQUENCE { INTEGER r, INTEGER s } with one-byte lengths, which hold only up to 127.
    // The largest body here is 2 + 33 + 2 + 32 = 69 bytes, so the short form is enough.
    auto der = [](std::string r, std::string s) {
        std::string body = std::string("\x02") + char(r.size()) + r + "\x02" + char(s.size()) + s;
        return std::string("\x30") + char(body.size()) + body;
    };
    std::string r32(32, '\x11'), s32(32, '\x22');
    auto plain = jose_signature(der(r32, s32));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, r32 + s32);
    // DER integers vary in length while the JOSE form is always 32 + 32 bytes. Here r has 33 bytes
    // and loses its leading zero, and s has 31 bytes and gains one on the left.
    auto padded = jose_signature(der(std::string(1, '\0') + r32, std::string(31, '\x22')));
    ASSERT_TRUE(padded);
    EXPECT_EQ(*padded, r32 + std::string(1, '\0') + std::string(31, '\x22'));
    EXPECT_FALSE(jose_signature(der(std::string(33, '\x01'), s32)));                 // 33 bytes without a zero
    EXPECT_FALSE(jose_signature(der(r32, s32) + "\x02\x01\x01"));                      // a trailing element
    // Index 2 is the tag of r, after the sequence tag and its length byte.
    std::string wrong_tag = der(r32, s32);
    wrong_tag[2] = 0x04;
    EXPECT_FALSE(jose_signature(wrong_tag));
    // The sequence now claims 67 bytes while 68 follow, so the outer length no longer matches the
    // input.
    std::string short_length = der(r32, s32);
    short_length[1] = static_cast<char>(short_length[1] - 1);
    EXPECT_FALSE(jose_signature(short_length));
}

TEST(Signing, JwsVerifiesWithTheJwkKey) {
    auto key = std::get<Key>(generate_p256());
    Jwk jwk = std::get<Jwk>(jwk_of(key.get()));
    // 32 bytes are 256 bits, which need 43 characters of six bits without padding. A coordinate
    // whose leading zero bytes were dropped would come out shorter.
    EXPECT_EQ(jwk.x.size(), 43u);
    auto restored = std::get<Key>(read_pkcs8(pkcs8_der(key.get())));
    EXPECT_EQ(std::get<Jwk>(jwk_of(restored.get())), jwk);

    json::Value header = json::Value::object();
    header["alg"] = "ES256";
    header["jwk"] = jwk_value(jwk);
    header["nonce"] = "n1";
    header["url"] = "https://ca/new-acct";
    json::Value payload = json::Value::object();
    payload["termsOfServiceAgreed"] = true;
    json::Value signed_ = std::get<json::Value>(jws(key.get(), header, payload));
    std::string protected_text = *unb64url(signed_["protected"].get<std::string>());
    // Matching at position 0 pins the member order and the absence of spaces, both in the header
    // and inside the nested key.
    EXPECT_EQ(protected_text.rfind(R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":)", 0), 0u);

    std::string raw = *unb64url(signed_["signature"].get<std::string>());
    ASSERT_EQ(raw.size(), 64u);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so freeing the signature frees them too. The raw
    // form is r in the first 32 bytes and s in the last 32; OpenSSL's verifier wants them as DER.
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    // With a null output pointer, i2d allocates the buffer itself, which is why it is released
    // with OPENSSL_free below.
    int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    // The signature covers the two encoded texts joined by a dot, not the decoded JSON.
    std::string input = signed_["protected"].get<std::string>() + "." + signed_["payload"].get<std::string>();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Verifying with the restored key, while the original one signed, also shows that the PKCS#8
    // round trip kept the same key.
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, restored.get());
    EXPECT_EQ(EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_length),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()), 1);
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);

    // A key on another curve must be refused with a sentence rather than turned into a Jwk.
    EVP_PKEY* other = EVP_EC_gen("P-384");
    auto refused = jwk_of(other);
    EVP_PKEY_free(other);
    EXPECT_EQ(sentence(refused), "the ACME key isn't P-256");
}

TEST(Signing, BindingCheck) {
    auto key = std::get<Key>(generate_p256());
    Jwk jwk = std::get<Jwk>(jwk_of(key.get()));
    const std::string url = "https://ca/new-acct";
    // The signature is a fixed text and the good binding below still passes, so acceptance rests
    // on the header and the payload alone. An empty result means accepted; otherwise it holds the
    // refusal.
    auto binding = [&](const std::string& protected_json, const std::string& payload_json) {
        return Eab{b64url(protected_json), b64url(payload_json), "sig"};
    };
    std::string payload = write(jwk);
    std::string good = R"({"alg":"HS256","kid":"k1","url":"https://ca/new-acct"})";
    EXPECT_FALSE(check_binding(binding(good, payload), jwk, url));
    EXPECT_FALSE(check_binding(binding(R"({"alg":"HS512","kid":"k1","url":"https://ca/new-acct"})", payload), jwk, url));
    const std::string refused = "the broker's binding isn't for this key and CA";
    // Each row departs from the good header in one point: the algorithm, an empty kid, a trailing
    // slash in the URL, or an extra member. The URL is thus compared exactly and unknown members
    // are not tolerated.
    for (const std::string& bad : {std::string(R"({"alg":"ES256","kid":"k1","url":"https://ca/new-acct"})"),
                                   std::string(R"({"alg":"HS256","kid":"","url":"https://ca/new-acct"})"),
                                   std::string(R"({"alg":"HS256","kid":"k1","url":"https://ca/new-acct/"})"),
                                   std::string(R"({"alg":"HS256","kid":"k1","url":"https://ca/new-acct","nonce":"n"})"),
                                   std::string(R"({"alg":"HS256","kid":"k1","url":"https://ca/new-acct","jwk":{}})")})
        EXPECT_EQ(check_binding(binding(bad, payload), jwk, url), refused) << bad;
    // Cuts the closing brace and appends one more member: the right key with an addition is still
    // refused.
    std::string with_alg = payload.substr(0, payload.size() - 1) + R"(,"alg":"ES256"})";
    EXPECT_EQ(check_binding(binding(good, with_alg), jwk, url), refused);
    Jwk other = jwk;
    // Swapping between 'A' and 'B' changes the coordinate whatever it began with, and keeps its
    // length and alphabet valid.
    other.x[0] = other.x[0] == 'A' ? 'B' : 'A';
    EXPECT_EQ(check_binding(binding(good, write(other)), jwk, url), refused);
    // A header that can't be decoded gives the same refusal as one that doesn't match.
    EXPECT_EQ(check_binding(Eab{"%%", b64url(payload), "s"}, jwk, url), refused);
}

}  // namespace signing_test
}  // namespace
}  // namespace zov::remote_tls
