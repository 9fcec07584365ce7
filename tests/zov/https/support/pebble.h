#pragma once
// A real ACME server for tests: Debian's pebble with EAB required and its DNS-01 checks
// sent to pebble-challtestsrv, both started on loopback ports and stopped at the end.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/free_port.h"
#include "tests/zov/https/support/pki.h"

namespace zov::remote_tls::testing {

class Pebble {
public:
    // Starts both; throws when either does not answer in time.
    Pebble(const std::filesystem::path& folder, std::string eab_kid, std::string eab_key_b64url);
    ~Pebble();

    std::string directory() const { return "https://127.0.0.1:" + std::to_string(acme_port_) + "/dir"; }
    // Trusted by clients of pebble's own listener (and of the tests' fake servers).
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const TestCert& tls_ca() const { return ca_; }
    // The root that signs what pebble issues.
    std::string issuing_root() const;
    // Sets or clears the TXT answer that pebble's DNS-01 check sees.
    void set_txt(const std::string& name, const std::string& value) const;
    void clear_txt(const std::string& name) const;
    std::uint16_t dns_port() const { return dns_port_; }

private:
    // Starts both on fresh ports; false when either ended before it answered.
    bool start_both(const std::filesystem::path& folder, const std::string& eab_kid, const std::string& eab_key_b64url);
    std::string management(const std::string& path, const std::string& body) const;

    TestCert ca_;
    std::filesystem::path ca_file_;
    std::uint16_t acme_port_ = 0, management_port_ = 0, dns_port_ = 0, challenge_port_ = 0;
    pid_t pebble_ = -1, challenges_ = -1;
};

using zov::testing::free_port;

}  // namespace zov::remote_tls::testing
