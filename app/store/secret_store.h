#pragma once
// The secret stores the application keeps its tokens in, as the store and the services
// built over it see them; the keychain and the tests give the real ones.

#include <memory>
#include <optional>
#include <string>

namespace korvel::app {

// A secret store: texts kept by key, never in clear on disk.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> read(const std::string& key) = 0;
    virtual void write(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Whether a read answers from what is kept: false while a store that reads the
    // keyring off the caller's thread has not heard from it yet (a read then answers
    // nothing, which is not "nothing kept").
    virtual bool settled() { return true; }
};
// The application's secret stores: the account sessions, the music service, the phones.
struct Secrets {
    std::shared_ptr<SecretStore> sessions;
    std::shared_ptr<SecretStore> tidal;
    std::shared_ptr<SecretStore> phones;
};

}  // namespace korvel::app
