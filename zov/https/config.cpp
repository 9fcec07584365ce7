/*
 * Assembles the daemon's Config; the engine and the broker share one keychain object, and fields
 * not set here keep their declared defaults.
 */
#include "zov/https/config.h"

#include "zov/https/secret_keychain.h"

namespace zov::remote_tls {

Config Config::production(const std::string& hostname) {
    Config config;
    config.hostname = hostname;
    // No call of the Secret Service here: the engine's own thread makes the first.
    auto keychain = std::make_shared<SecretKeychain>(FolderKeychain::default_folder());
    config.keychain = keychain;
    config.broker = std::make_shared<EnrolledBroker>(
        hostname, std::make_shared<HttpsTransport>(HttpsTransport::base_from_environment()), keychain);
    auto acme = std::make_shared<HttpsAcme>(std::make_shared<const HttpClient>(HttpSettings{}));
    // The Ca argument is ignored: each call returns the same connector, so all CAs go through one
    // HttpClient.
    config.client = [acme](Ca) { return acme; };
    config.dns = std::make_shared<PublicDns>(std::make_shared<Command>("/usr/bin/dig"));
    config.clock = std::make_shared<SystemClock>();
    config.random = unit;
    return config;
}

}  // namespace zov::remote_tls
