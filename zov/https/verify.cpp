/*
 * Decides whether a stored certificate chain and key may be served for a host. verify splits the
 * PEM text, reads the leaf's facts with parse_cert, matches the key to it and has OpenSSL check
 * the chain, then hands the parsed certificates and key to a CertifiedKey, which sets them on each
 * TLS connection. The order of the chain matters throughout: the leaf comes first and the trust
 * anchor last. Checks return at the first failure with a Fault, and ownership moves only after the
 * last of them.
 */
#include "zov/https/verify.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>

#include "zov/https/encoding.h"

namespace zov::remote_tls {
namespace {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
    // Frees the stack but not the certificates in it: verify's `certs` owns those, and freeing
    // them here as well would release them twice.
    void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }
    void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

std::optional<std::uint64_t> unix_time(const ASN1_TIME* time) {
    struct tm parts {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    // Certificate times are UTC, so timegm is used rather than mktime, which would apply the local
    // zone. Dates before 1970 don't fit the unsigned result and count as unreadable.
    time_t seconds = timegm(&parts);
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

std::unique_ptr<X509, Free> x509_of(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Bytes left over after the certificate make it unreadable. This case queues no OpenSSL error,
    // so verify's message then falls back to its own words.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
    return cert;
}

// The verifier judges the anchor's own dates like any certificate's; a trust anchor
// has no validity of its own to judge.
int ignore_anchor_dates(int ok, X509_STORE_CTX* ctx) {
    // OpenSSL also calls this for certificates that passed, with ok set; those need no decision.
    if (ok) return ok;
    int error = X509_STORE_CTX_get_error(ctx);
    if (error != X509_V_ERR_CERT_HAS_EXPIRED && error != X509_V_ERR_CERT_NOT_YET_VALID) return ok;
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    int depth = X509_STORE_CTX_get_error_depth(ctx);
    // The anchor is the last of the built chain. With leaf, intermediate and anchor, only depth 2
    // is excused; depth > 0 keeps a leaf that is itself the whole chain subject to its dates.
    if (chain != nullptr && depth == sk_X509_num(chain) - 1 && depth > 0) {
        // Returning 1 lets the verification go on, but the recorded error would remain without
        // this reset.
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    return ok;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

}  // namespace

// Takes over one reference to each certificate, released in the destructor. The chain must not be
// empty, since use and leaf_der read its front; verify refuses fewer than two certificates.
CertifiedKey::CertifiedKey(std::vector<X509*> chain, Key key) : chain_(std::move(chain)), key_(std::move(key)) {}

CertifiedKey::~CertifiedKey() {
    for (X509* cert : chain_) X509_free(cert);
}

bool CertifiedKey::use(SSL* ssl) const {
    // The certificate goes first: OpenSSL refuses a private key that doesn't match the certificate
    // already set, which may be an earlier one. The connection takes its own references, so it can
    // outlive this object.
    if (SSL_use_certificate(ssl, chain_.front()) != 1 || SSL_use_PrivateKey(ssl, key_.get()) != 1) return false;
    // Clears the chain of the certificate just set, so it must follow SSL_use_certificate;
    // otherwise a second call on the same connection would append the issuers again.
    SSL_clear_chain_certs(ssl);
    for (std::size_t i = 1; i < chain_.size(); ++i)
        if (SSL_add1_chain_cert(ssl, chain_[i]) != 1) return false;
    return true;
}

std::string CertifiedKey::leaf_der() const {
    unsigned char* out = nullptr;
    int length = i2d_X509(chain_.front(), &out);
    if (length <= 0) return {};
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return der;
}

std::optional<std::string> Verified::certificate_id() const {
    // The identifier is built from the issuer's key identifier and the serial, so a certificate
    // without the former has none.
    if (!info.authority_key_id) return std::nullopt;
    std::string_view serial = info.serial;
    // RFC 9773 encodes the serial as its DER integer content: a leading zero octet stays.
    return b64url(*info.authority_key_id) + "." + b64url(serial);
}

std::optional<CertInfo> parse_cert(const std::string& der) {
    auto cert = x509_of(der);
    if (!cert) {
        ERR_clear_error();
        return std::nullopt;
    }
    CertInfo info;
    unsigned char* serial = nullptr;
    int serial_length = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &serial);
    if (serial_length < 2) return std::nullopt;
    std::string encoded(reinterpret_cast<char*>(serial), static_cast<std::size_t>(serial_length));
    OPENSSL_free(serial);
    std::size_t header = 2;
    auto first = static_cast<unsigned char>(encoded[1]);
    // Skips the tag and length to reach the content. A length octet up to 0x7f stands alone,
    // giving a header of 2; 0x81 is followed by one more octet, giving 3.
    if (first > 0x80) header += first - 0x80;
    info.serial = encoded.substr(header);

    auto not_before = unix_time(X509_get0_notBefore(cert.get()));
    auto not_after = unix_time(X509_get0_notAfter(cert.get()));
    if (!not_before || !not_after) return std::nullopt;
    info.not_before = *not_before;
    info.not_after = *not_after;

    int critical = 0;
    std::unique_ptr<GENERAL_NAMES, Free> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, &critical, nullptr)));
    // A missing subjectAltName sets critical to -1 and passes here with no names; verify then
    // refuses it.
    if (!names && critical == -2) return std::nullopt;  // more than one subjectAltName
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            // Copied by its stated length, so a NUL inside a name stays in the text and can't
            // shorten it to a matching one.
            info.names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                    static_cast<std::size_t>(ASN1_STRING_length(text)));
        } else {
            // Addresses, e-mail names and the like are only counted, which is enough for verify to
            // refuse a certificate that carries them.
            ++info.other_names;
        }
    }
    // The identifier belongs to `cert`, which is freed on return, so its bytes are copied.
    if (const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert.get()))
        info.authority_key_id = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(aki)),
                                            static_cast<std::size_t>(ASN1_STRING_length(aki)));
    ERR_clear_error();
    return info;
}

std::optional<std::vector<std::string>> pem_certificates(const std::string& pem) {
    std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::vector<std::string> out;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            // Must be read before the queue is cleared, since it tells the end of the text from a
            // broken block.
            unsigned long error = ERR_peek_last_error();
            ERR_clear_error();
            if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE && BIO_eof(bio.get())) break;
            // Finding no further BEGIN line is the normal end, so text without any block gives an
            // empty list. Other errors, such as a block cut short, fail the whole text.
            if (ERR_GET_REASON(error) == PEM_R_NO_START_LINE) break;
            return std::nullopt;
        }
        // Blocks of other kinds are passed over, yet their buffers are freed below like the rest.
        if (std::string_view(name) == "CERTIFICATE")
            out.emplace_back(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    return out;
}

Result<Verified> verify(const Generation& generation, const std::string& host, std::uint64_t now) {
    if (!ascii_iequal(generation.hostname, host))
        return Fault{"the certificate is for " + generation.hostname + ", not " + host};
    auto ders = pem_certificates(generation.chain);
    if (!ders) return Fault{"the chain isn't PEM certificates"};
    if (ders->size() < 2) return Fault{"the chain has no issuer"};
    auto info = parse_cert(ders->front());
    if (!info) return Fault{"the certificate can't be read"};
    // Exactly one DNS name, equal to the host but for case: an extra name or a wildcard covering
    // the host is refused.
    if (info->names.size() != 1 || info->other_names != 0 || !ascii_iequal(info->names.front(), host))
        return Fault{"the certificate names " + quoted_list(info->names) + ", not just " + host};
    // The clamp further down needs this too: it makes not_after at least 1 and not_after - 1 no
    // less than not_before.
    if (info->not_before >= info->not_after) return Fault{"the certificate is never valid"};
    auto key_der = unb64url(generation.key);
    if (!key_der) return Fault{"the key isn't base64url"};
    auto key = read_pkcs8(*key_der);
    if (failed(key)) return Fault{"the key: " + sentence(key)};

    std::vector<std::unique_ptr<X509, Free>> certs;
    for (const auto& der : *ders) {
        auto cert = x509_of(der);
        if (!cert) return Fault{"the chain: " + openssl_error("a certificate can't be read")};
        certs.push_back(std::move(cert));
    }
    if (X509_check_private_key(certs.front().get(), std::get<Key>(key).get()) != 1)
        return Fault{"the key isn't the certificate's: " + openssl_error("the public keys differ")};

    std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
    // The chain's own last certificate becomes the anchor, so the check shows that the chain holds
    // together up to it; the system's root certificates aren't consulted.
    if (!store || X509_STORE_add_cert(store.get(), certs.back().get()) != 1)
        return Fault{"the chain's issuer: " + openssl_error("can't be trusted")};
    std::unique_ptr<STACK_OF(X509), Free> intermediates(sk_X509_new_null());
    // Leaves out the leaf and the anchor: two certificates give no intermediates, three give the
    // one at index 1. The stack only borrows them, so `certs` must stay alive during verification.
    for (std::size_t i = 1; i + 1 < certs.size(); ++i) sk_X509_push(intermediates.get(), certs[i].get());
    std::unique_ptr<X509_STORE_CTX, Free> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), certs.front().get(), intermediates.get()) != 1)
        return Fault{"the chain: " + openssl_error("can't build a verifier")};
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Lets the anchor be a certificate that isn't self-signed. Without it, a chain ending in an
    // intermediate would fail for want of its issuer.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) return Fault{"invalid DNS name: " + host};
    // Verifies at the moment nearest to now within the leaf's window. For a window of 1000 to
    // 2000, a now of 500 becomes 1000 and 2500 becomes 1999. An early or expired leaf therefore
    // passes here, and Served::resolve applies the real time at each handshake.
    std::uint64_t at = std::clamp(now, info->not_before, info->not_after - 1);
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(at));
    X509_STORE_CTX_set_verify_cb(ctx.get(), ignore_anchor_dates);
    if (X509_verify_cert(ctx.get()) != 1) {
        std::string message = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
        ERR_clear_error();
        return Fault{"the chain doesn't verify: " + message};
    }

    std::vector<X509*> chain;
    // From here the raw pointers own the certificates, leaf first as CertifiedKey expects; until
    // now each early return freed them through `certs`.
    for (auto& cert : certs) chain.push_back(cert.release());
    return Verified{generation, *info, std::make_shared<const CertifiedKey>(std::move(chain), std::move(std::get<Key>(key)))};
}

// Only words the message: the caller must know whether a current certificate lasts until then. The
// start is printed as plain seconds since 1970.
std::string begins(const Verified& verified, bool current_serves) {
    return "the renewed certificate begins at " + std::to_string(verified.info.not_before) + "; " +
           (current_serves ? "the current one serves until then" : "no certificate serves until then");
}

}  // namespace zov::remote_tls
