#include "app/secrets/background_vault.h"

#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "app/secrets/keyring_thread.h"
#include "app/support/log.h"

namespace korvel::app {

struct BackgroundVault::Held {
    Held(std::shared_ptr<PhoneVault> vault, std::shared_ptr<Executor::Door> mainDoor, std::chrono::milliseconds wait)
        : kept(std::move(vault)), door(std::move(mainDoor)), pause(wait) {}
    const std::shared_ptr<PhoneVault> kept;  // the keyring's thread only
    const std::shared_ptr<Executor::Door> door;
    const std::chrono::milliseconds pause;
    std::mutex lock;
    std::map<PhoneKey, std::string> secrets;  // guarded by lock
    // Keys changed here: a change is kept on the keyring's thread after the reading posted
    // before it, so what a reading finds of these is old.
    std::set<PhoneKey> changed;               // guarded by lock
    bool read = false;                        // guarded by lock: a reading has answered
    bool refused = false;                     // guarded by lock: the last reading was refused
    std::vector<std::function<void()>> told;  // the main thread's: called after each reading
};

namespace {

// One reading on the keyring's thread; a refused one is read again after `pause`, until
// the tries run out.
void readKept(const std::shared_ptr<BackgroundVault::Held>& held, int tried, std::chrono::milliseconds pause) {
    std::map<PhoneKey, std::string> found;
    bool refused = false;
    try {
        const std::vector<PhoneKey> listed = held->kept->keys();
        refused = held->kept->refused();
        for (const PhoneKey& key : listed) {
            if (refused || found.size() >= BackgroundVault::kMostItems) break;
            auto item = held->kept->item(key);
            if (auto data = item->read()) found[key] = std::move(*data);
            if (auto* kept = dynamic_cast<KeychainItem*>(item.get()); kept && kept->refused()) refused = true;
        }
    } catch (const std::exception& e) {
        appLog(std::string("korvel: reading the phones' sign-ins from the keyring: ") + e.what());
        refused = true;
    }
    {
        std::lock_guard guard(held->lock);
        // A refused reading takes nothing away; one that answered drops what is gone.
        for (auto it = held->secrets.begin(); !refused && it != held->secrets.end();)
            it = !found.count(it->first) && !held->changed.count(it->first) ? held->secrets.erase(it) : std::next(it);
        for (auto& [key, data] : found)
            if (!held->changed.count(key)) held->secrets[key] = std::move(data);
        held->read = true;
        held->refused = refused;
    }
    held->door->post([held] {
        const auto told = held->told;
        for (const auto& done : told) done();
    });
    if (refused && tried + 1 < BackgroundVault::kReadTries) {
        appLog("korvel: the keyring refused the phones' sign-ins; trying again in " + pauseText(pause));
        Executor& thread = keyringThread();
        thread.schedule(thread.now() + pause, [held, tried, pause] { readKept(held, tried + 1, 2 * pause); });
    }
}

class MirroredItem final : public SecretItem {
public:
    MirroredItem(std::shared_ptr<BackgroundVault::Held> held, PhoneKey key) : held_(std::move(held)), key_(std::move(key)) {}
    std::optional<std::string> read() override {
        std::lock_guard guard(held_->lock);
        auto it = held_->secrets.find(key_);
        return it == held_->secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool write(const std::optional<std::string>& data) override {
        {
            std::lock_guard guard(held_->lock);
            if (data)
                held_->secrets[key_] = *data;
            else
                held_->secrets.erase(key_);
            held_->changed.insert(key_);
        }
        keyringThread().post([held = held_, key = key_, data] { held->kept->item(key)->write(data); });
        return true;
    }

private:
    std::shared_ptr<BackgroundVault::Held> held_;
    PhoneKey key_;
};

}  // namespace

BackgroundVault::BackgroundVault(std::shared_ptr<PhoneVault> kept, Executor& main, std::chrono::milliseconds pause)
    : held_(std::make_shared<Held>(std::move(kept), main.door(), pause)) {
    keyringThread().post([held = held_] { readKept(held, 0, held->pause); });
}

std::shared_ptr<SecretItem> BackgroundVault::item(const PhoneKey& key) { return std::make_shared<MirroredItem>(held_, key); }

std::vector<PhoneKey> BackgroundVault::keys() {
    std::lock_guard guard(held_->lock);
    std::vector<PhoneKey> out;
    for (const auto& [key, data] : held_->secrets) out.push_back(key);
    return out;
}

void BackgroundVault::whenRead(std::function<void()> done) {
    held_->told.push_back(done);
    bool read = false;
    {
        std::lock_guard guard(held_->lock);
        read = held_->read;
    }
    if (read) done();
}

bool BackgroundVault::refused() const {
    std::lock_guard guard(held_->lock);
    return held_->refused;
}

}  // namespace korvel::app
