#pragma once
// An engine wiring that reaches no outside service: the account service and the CAs
// are unreachable and the DNS check always fails. Tests replace what they script.

#include <memory>
#include <string>

#include "zov/https/config.h"

namespace zov::remote_tls::testing {

inline Config offline_config(const std::string& host, std::shared_ptr<Keychain> keychain, std::shared_ptr<Clock> clock,
                             double r = 0.5) {
    Config c;
    c.hostname = host;
    c.keychain = keychain;
    c.broker = std::make_shared<EnrolledBroker>(host, std::make_shared<HttpsTransport>("https://127.0.0.1:1"), keychain);
    auto acme = std::make_shared<HttpsAcme>(std::make_shared<const HttpClient>());
    c.client = [acme](Ca) { return acme; };
    c.dns = std::make_shared<PublicDns>(std::make_shared<Command>("/bin/false"));
    c.clock = std::move(clock);
    c.random = [r] { return r; };
    return c;
}

}  // namespace zov::remote_tls::testing
