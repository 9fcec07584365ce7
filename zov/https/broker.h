#pragma once
// The client of the account service that owns the remote's DNS names (the broker): it
// publishes and removes DNS-01 answers, hands out external account bindings and keeps
// this machine's LAN address published. Every call carries the enrolment's bearer
// credential, read from the certificate store afresh for each operation, so every call
// may wait on the Secret Service (each of its calls bounded) and on the network: only
// the certificate engine's thread ("remote-tls") and the LAN address follower's
// ("remote-address") make them, never a request loop or a listener.

#include <memory>
#include <optional>
#include <string>

#include "zov/https/http_client.h"
#include "zov/https/keychain.h"
#include "zov/https/records.h"

namespace zov::remote_tls {

class Broker {
public:
    virtual ~Broker() = default;
    virtual Result<Binding> binding(const Jwk& jwk) = 0;
    virtual Result<Presented> present(const std::string& value) = 0;
    // Whether the answer was removed.
    virtual Result<bool> cleanup(const std::string& attempt) = 0;
    // Without an address: what the service holds; with one: publishes it.
    virtual Result<Device> address(const std::optional<std::string>& address) = 0;
};

// The environment variable that points the broker at another account service
// (https only; plain http only to loopback, for tests).
inline constexpr const char* kAccountServiceVariable = "KORVEL_REMOTE_ACCOUNT_URL";
inline constexpr const char* kAccountServiceBase = "https://account.korvel.io";

class Transport {
public:
    virtual ~Transport() = default;
    // The status and body whatever the status, or a sentence.
    virtual Result<HttpReply> send(const std::string& method, const std::string& path, const std::string& credential,
                                   const std::optional<std::string>& body) = 0;
};

class HttpsTransport : public Transport {
public:
    // `base` from the environment when set, else the built-in address; trailing "/" removed.
    static std::string base_from_environment();
    HttpsTransport(std::string base, HttpSettings settings = {});
    Result<HttpReply> send(const std::string& method, const std::string& path, const std::string& credential,
                           const std::optional<std::string>& body) override;
    const std::string& base() const { return base_; }

private:
    std::string base_;
    HttpClient client_;
};

class EnrolledBroker : public Broker {
public:
    EnrolledBroker(std::string hostname, std::shared_ptr<Transport> transport, std::shared_ptr<Keychain> keychain);
    Result<Binding> binding(const Jwk& jwk) override;
    Result<Presented> present(const std::string& value) override;
    Result<bool> cleanup(const std::string& attempt) override;
    Result<Device> address(const std::optional<std::string>& address) override;

    // The enrolment's credential for one operation, or a sentence.
    Result<std::string> broker();

private:
    template <class T, class Reader>
    Result<T> call(const std::string& method, const std::string& path, const std::optional<std::string>& body, Reader read);

    std::string hostname_;
    std::shared_ptr<Transport> transport_;
    std::shared_ptr<Keychain> keychain_;
};

}  // namespace zov::remote_tls
