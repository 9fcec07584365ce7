/*
 * Builds one X.509 certificate with a new P-256 key and returns both as PEM, as encoded PKCS#8 and
 * as live OpenSSL objects. A certificate made here can be passed back as the issuer of the next,
 * which is how chains are built. The fields come first, then the extensions, and the signature
 * last, since it covers all of them.
 */
#include "tests/zov/https/support/pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "zov/https/encoding.h"

namespace zov::remote_tls::testing {
namespace {

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The data pointer refers to the BIO's own buffer, so the text is copied out before the caller
    // frees the BIO.
    return std::string(data, static_cast<std::size_t>(length));
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the certificates that computed values are taken from: "hash" reads the
    // subject's public key and "keyid" the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) throw std::runtime_error("test extension refused: " + value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

}  // namespace

TestCert make_cert(const CertSpec& spec, const TestCert* issuer) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    BIGNUM* serial = nullptr;
    // BN_hex2bn allocates the number because the pointer starts as null. The certificate copies
    // the serial, so both temporaries are freed here.
    BN_hex2bn(&serial, spec.serial_hex.c_str());
    ASN1_INTEGER* serial_integer = BN_to_ASN1_INTEGER(serial, nullptr);
    X509_set_serialNumber(cert, serial_integer);
    ASN1_INTEGER_free(serial_integer);
    BN_free(serial);
    ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(spec.not_before));
    ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(spec.not_after));
    X509_NAME* name = X509_NAME_new();
    std::string cn = spec.ca ? "korvel test CA " + spec.serial_hex : (spec.dns.empty() ? "leaf" : spec.dns.front());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_subject_name(cert, name);
    // Without an issuer the certificate names itself, and below it also signs with its own key.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_NAME_free(name);
    // The public key must be set before the subject key identifier is added, as that is a hash of
    // it.
    X509_set_pubkey(cert, key);
    X509* signer = issuer ? issuer->cert.get() : cert;
    if (spec.ca) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
    // "keyid:always" fails if the issuer has no key identifier; an issuer made by this function
    // has one.
    if (spec.authority_key_id && issuer) add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    std::string san;
    for (const auto& d : spec.dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : spec.ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!san.empty()) add_extension(cert, signer, NID_subject_alt_name, san);
    X509_sign(cert, issuer ? issuer->key.get() : key, EVP_sha256());

    TestCert out;
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    out.pem = bio_text(bio);
    BIO_free(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = bio_text(bio);
    BIO_free(bio);
    out.key_b64url = b64url(pkcs8_der(key));
    // Ownership passes to the shared pointers here, so copies of a TestCert share one certificate
    // and key, freed with the last copy.
    out.cert = std::shared_ptr<X509>(cert, X509_free);
    out.key = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
    return out;
}

}  // namespace zov::remote_tls::testing
