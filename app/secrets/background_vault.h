#pragma once
// A phone vault whose keyring calls run on the keyring's own thread, so that the main
// thread never waits on the Secret Service. The kept vault is listed and each sign-in
// it lists is read there once, at the start; `keys` and the items then answer from
// memory, and each change is kept on that thread in the order made (a change made
// before the reading answered wins over what it found). A listing or a read the keyring
// refuses (a locked collection, a service that answers late or wrong) ends that reading:
// what it holds is answered as it stands, the refusal is logged, and the reading is tried
// again a few times with growing pauses; each reading that answers is told through
// `whenRead`, on the main thread.
// Any thread, except `whenRead`, which is the main thread's.

#include <chrono>
#include <memory>

#include "app/runtime/executor.h"
#include "app/secrets/keychain.h"

namespace korvel::app {

class BackgroundVault final : public PhoneVault {
public:
    static constexpr int kReadTries = 4;
    // At most this many sign-ins are read at the start (a phone has two at most).
    static constexpr std::size_t kMostItems = 256;
    // `kept`: the vault the keyring's thread lists, reads and writes; `pause`: the wait
    // before the second reading of a refused one, doubled before each after it.
    BackgroundVault(std::shared_ptr<PhoneVault> kept, Executor& main,
                    std::chrono::milliseconds pause = std::chrono::seconds(15));

    std::shared_ptr<SecretItem> item(const PhoneKey& key) override;
    std::vector<PhoneKey> keys() override;
    void whenRead(std::function<void()> done) override;
    bool refused() const override;

    struct Held;

private:
    std::shared_ptr<Held> held_;
};

}  // namespace korvel::app
