#pragma once
// Certificates made on the spot for tests: a CA, intermediates and leaves with the
// names, dates, serials and extensions a case needs, as PEM and PKCS#8.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zov/https/signing.h"

typedef struct x509_st X509;

namespace zov::remote_tls::testing {

struct CertSpec {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    bool ca = false;
    std::int64_t not_before = 0;
    std::int64_t not_after = 0;
    std::string serial_hex = "01";  // content bytes, as hex
    bool authority_key_id = true;
};

struct TestCert {
    std::string pem;
    std::string key_b64url;  // PKCS#8 DER in base64url
    std::string key_pem;
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
};

// A certificate signed by `issuer`, or self-signed without one.
TestCert make_cert(const CertSpec& spec, const TestCert* issuer = nullptr);

}  // namespace zov::remote_tls::testing
