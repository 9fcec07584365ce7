#pragma once
// The checks every certificate generation passes before it is stored as current or
// served: the leaf names exactly the enrolled host, the key belongs to the leaf, and
// the chain verifies (OpenSSL, server-authentication purpose, host check) up to the
// chain's own last certificate taken as the trust anchor (a partial chain, the
// anchor's own dates not judged, as RFC 5280 treats trust anchors).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zov/https/records.h"
#include "zov/https/signing.h"

typedef struct x509_st X509;
typedef struct ssl_st SSL;

namespace zov::remote_tls {

// What is read from one certificate.
struct CertInfo {
    std::string serial;  // content bytes of the serialNumber INTEGER as encoded
    std::vector<std::string> names;  // dNSName entries of subjectAltName
    std::size_t other_names = 0;
    std::optional<std::string> authority_key_id;
    std::uint64_t not_before = 0;
    std::uint64_t not_after = 0;
};

// A chain with its private key, as the TLS server presents it. Immutable; shared by
// the engine and the listener's handshakes.
class CertifiedKey {
public:
    CertifiedKey(std::vector<X509*> chain, Key key);
    ~CertifiedKey();
    CertifiedKey(const CertifiedKey&) = delete;
    CertifiedKey& operator=(const CertifiedKey&) = delete;

    // Installs the leaf, its issuers and the key on one TLS connection (for a
    // handshake's certificate callback); false when OpenSSL refuses.
    bool use(SSL* ssl) const;
    X509* leaf() const { return chain_.front(); }
    const std::vector<X509*>& chain() const { return chain_; }
    EVP_PKEY* key() const { return key_.get(); }
    std::string leaf_der() const;

private:
    std::vector<X509*> chain_;  // owned, leaf first
    Key key_;
};

struct Verified {
    Generation generation;
    CertInfo info;
    std::shared_ptr<const CertifiedKey> certified;

    Ca ca() const { return generation.ca; }
    // The renewal-information identifier: b64url(key id) "." b64url(serial), or nothing
    // without an authority key identifier.
    std::optional<std::string> certificate_id() const;
};

std::optional<CertInfo> parse_cert(const std::string& der);
// The DER of each CERTIFICATE block of a PEM text, or nothing when it is not PEM.
std::optional<std::vector<std::string>> pem_certificates(const std::string& pem);

Result<Verified> verify(const Generation& generation, const std::string& host, std::uint64_t now);

// "the renewed certificate begins at <not before>; " and whether one serves until then.
std::string begins(const Verified& verified, bool current_serves);

}  // namespace zov::remote_tls
