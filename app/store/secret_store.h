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
};
// The application's secret stores: the account sessions, the music service, the phones.
struct Secrets {
    std::shared_ptr<SecretStore> sessions;
    std::shared_ptr<SecretStore> tidal;
    std::shared_ptr<SecretStore> phones;
};

}  // namespace korvel::app
