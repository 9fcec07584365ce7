#pragma once
// The store's secret stores over the desktop's keychain: one store per keychain service,
// whose keys are the items' accounts, so that the store and the shell's own secret stores
// read and write the very same items.

#include <atomic>
#include <functional>
#include <string>

#include "app/secrets/keychain.h"
#include "app/store/secret_store.h"

namespace korvel::app {

class KeychainSecretStore final : public SecretStore {
public:
    // `label` names the items as the keychain shows them; `tell` hears when a value could
    // not be kept.
    KeychainSecretStore(std::string service, std::string label, KeychainCalls calls,
                        std::function<void(const AppMessage&)> tell = nullptr);
    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    // Whether the last read was refused by a keyring that is there (it may still hold
    // the item), as against finding none.
    bool refused() const { return refused_.load(); }

    const std::string service;

private:
    std::atomic<bool> refused_{false};
    KeychainItem item(const std::string& key) const;
    std::string label_;
    KeychainCalls calls_;
    std::function<void(const AppMessage&)> tell_;
};

// The store's secrets: the account's sessions, the streaming service's tokens (key
// "tokens") and the phones' sign-ins (key "<phone>/<service>").
Secrets storeSecrets(const KeychainCalls& calls, std::function<void(const AppMessage&)> tell);

inline constexpr const char* kSessionsService = "com.korvel.account";
inline constexpr const char* kTidalService = "com.korvel.menubar.tidal";

}  // namespace korvel::app
