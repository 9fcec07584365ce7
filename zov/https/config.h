#pragma once
// The certificate engine's wiring: the host name and one implementation of each of its
// narrow interfaces. `Config::production` is the only wiring the daemon uses; tests
// build their own around a real ACME server and fakes of the outside services.

#include <functional>
#include <memory>
#include <string>

#include "zov/https/acme_client.h"
#include "zov/https/broker.h"
#include "zov/https/dns.h"
#include "zov/https/keychain.h"
#include "zov/https/served.h"

namespace zov::remote_tls {

// The CAs' production ACME directories.
inline constexpr const char* kZerosslDirectory = "https://acme.zerossl.com/v2/DV90";
inline constexpr const char* kLetsencryptDirectory = "https://acme-v02.api.letsencrypt.org/directory";

struct Config {
    std::string hostname;
    RetryPolicy retry;
    std::shared_ptr<Keychain> keychain;
    std::shared_ptr<Broker> broker;
    std::function<std::shared_ptr<HttpsAcme>(Ca)> client;
    std::shared_ptr<Propagation> dns;
    std::shared_ptr<Clock> clock;
    std::function<double()> random;
    // The directory each CA's new accounts are made at.
    std::string zerossl_directory = kZerosslDirectory;
    std::string letsencrypt_directory = kLetsencryptDirectory;

    const std::string& directory_of(Ca ca) const { return ca == Ca::zerossl ? zerossl_directory : letsencrypt_directory; }

    static Config production(const std::string& hostname);
};

}  // namespace zov::remote_tls
