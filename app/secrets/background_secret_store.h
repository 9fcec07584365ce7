#pragma once
// A secret store whose keyring calls run on the keyring's own thread, so that the main
// thread never waits on the Secret Service. The keys it keeps are read there once, at the
// start; reads then answer from memory (nothing, and not `settled`, until the keyring has
// answered), and each change is kept on that thread in the order made (a change made
// before the reading answered wins over what it found). A reading the keyring refuses is
// logged and tried again a few times with growing pauses.
// Any thread.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/store/secret_store.h"

namespace korvel::app {

class BackgroundSecretStore final : public SecretStore {
public:
    static constexpr int kReadTries = 4;
    // `kept`: the store the keyring's thread reads and writes; `keys`: the keys read at the
    // start; `named`: what the log calls the secrets; `refused`: whether the last read of
    // `kept` was refused by a keyring that is there (asked on the keyring's thread).
    BackgroundSecretStore(std::shared_ptr<SecretStore> kept, std::vector<std::string> keys, std::string named,
                          std::function<bool()> refused, std::chrono::milliseconds pause = std::chrono::seconds(15));

    std::optional<std::string> read(const std::string& key) override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    bool settled() override;

    struct Held;

private:
    void change(const std::string& key, const std::optional<std::string>& value);
    std::shared_ptr<Held> held_;
};

}  // namespace korvel::app
