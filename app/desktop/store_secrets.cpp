/*
 * Adapts keychain items to the store's secret interface. No item is kept between calls: reading,
 * writing and removing each build one from the service, the key and the stored label and
 * callbacks, then act through it.
 */
#include "app/desktop/store_secrets.h"

#include <memory>

namespace korvel::app {

KeychainSecretStore::KeychainSecretStore(std::string service_, std::string label, KeychainCalls calls,
                                         std::function<void(const AppMessage&)> tell)
    : service(std::move(service_)), label_(std::move(label)), calls_(std::move(calls)), tell_(std::move(tell)) {}

KeychainItem KeychainSecretStore::item(const std::string& key) const {
    return KeychainItem(service, key, label_, calls_, tell_);
}

std::optional<std::string> KeychainSecretStore::read(const std::string& key) {
    KeychainItem kept = item(key);
    auto value = kept.read();
    // The item ends with this call, so its refusal is copied out for `refused()`. A later read of
    // another key overwrites it: ask right after the read in question.
    refused_ = kept.refused();
    return value;
}

void KeychainSecretStore::write(const std::string& key, const std::string& value) { item(key).write(value); }

// Removal is a write of no value; an empty string given to `write` is still passed on as a value.
void KeychainSecretStore::remove(const std::string& key) { item(key).write(std::nullopt); }

Secrets storeSecrets(const KeychainCalls& calls, std::function<void(const AppMessage&)> tell) {
    // Filled by position, so this order must follow the fields of `Secrets`.
    return Secrets{std::make_shared<KeychainSecretStore>(kSessionsService, "korvel: account", calls, tell),
                   std::make_shared<KeychainSecretStore>(kTidalService, "korvel: TIDAL", calls, tell),
                   std::make_shared<KeychainSecretStore>(KeychainPhoneVault::kService, "korvel: a phone's sign-in",
                                                         calls, tell)};
}

}  // namespace korvel::app
