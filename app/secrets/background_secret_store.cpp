/*
 * Answers reads of a fixed set of secrets from a map in memory, while the slow store behind it is
 * touched only by tasks on the keyring's thread. Construction posts a first reading that fills the
 * map. A change updates the map at once and then posts the same change to the slow store. Both
 * sides share one `Held` through a `shared_ptr`, whose lock covers the map, the changed keys and
 * the answered flag.
 */
#include "app/secrets/background_secret_store.h"

#include <map>
#include <mutex>
#include <set>

#include "app/secrets/keyring_thread.h"
#include "app/support/log.h"

namespace korvel::app {

struct BackgroundSecretStore::Held {
    std::shared_ptr<SecretStore> kept;  // the keyring's thread only
    std::vector<std::string> keys;
    std::string named;
    std::function<bool()> refused;  // the keyring's thread only
    std::chrono::milliseconds pause;
    std::mutex lock;
    std::map<std::string, std::string> values;  // guarded by lock
    // Keys changed here: a change is kept on the keyring's thread after the reading posted
    // before it, so what a reading finds of these is old.
    std::set<std::string> changed;              // guarded by lock
    bool read = false;                          // guarded by lock: a reading has answered
};

namespace {

// The slow reads run before the lock is taken, so callers on other threads wait only for the
// merge. A refusal ends the pass: keys read before it are still merged, and those after it aren't
// in `found`, so they keep what they had.
void readKept(const std::shared_ptr<BackgroundSecretStore::Held>& held, int tried, std::chrono::milliseconds pause) {
    std::map<std::string, std::optional<std::string>> found;
    bool refused = false;
    for (const std::string& key : held->keys) {
        found[key] = held->kept->read(key);
        if (held->refused && held->refused()) {
            refused = true;
            break;
        }
    }
    {
        std::lock_guard guard(held->lock);
        for (const auto& [key, value] : found) {
            // A refused key has no value in `found`, which says nothing about the item, so it must
            // not erase what is held. When nothing was refused, a missing value does erase.
            if (held->changed.count(key) || (refused && !value)) continue;
            if (value)
                held->values[key] = *value;
            else
                held->values.erase(key);
        }
        held->read = true;
    }
    // With four tries and a pause of 15 s, the waits are 15, 30 and 60 s; the try with `tried` at
    // 3 schedules nothing more.
    if (refused && tried + 1 < BackgroundSecretStore::kReadTries) {
        appLog("korvel: the keyring refused " + held->named + "; trying again in " + pauseText(pause));
        Executor& thread = keyringThread();
        thread.schedule(thread.now() + pause, [held, tried, pause] { readKept(held, tried + 1, 2 * pause); });
    }
}

}  // namespace

BackgroundSecretStore::BackgroundSecretStore(std::shared_ptr<SecretStore> kept, std::vector<std::string> keys,
                                             std::string named, std::function<bool()> refused,
                                             std::chrono::milliseconds pause)
    : held_(std::make_shared<Held>()) {
    held_->kept = std::move(kept);
    held_->keys = std::move(keys);
    held_->named = std::move(named);
    held_->refused = std::move(refused);
    held_->pause = pause;
    // The task holds `Held` and not `this`, so it may still run after the store is destroyed.
    keyringThread().post([held = held_] { readKept(held, 0, held->pause); });
}

std::optional<std::string> BackgroundSecretStore::read(const std::string& key) {
    std::lock_guard guard(held_->lock);
    auto it = held_->values.find(key);
    return it == held_->values.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void BackgroundSecretStore::change(const std::string& key, const std::optional<std::string>& value) {
    {
        std::lock_guard guard(held_->lock);
        if (value)
            held_->values[key] = *value;
        else
            held_->values.erase(key);
        held_->changed.insert(key);
    }
    // Posted after the lock is released; `key` and `value` are captured by copy because the
    // caller's references may be gone when the task runs.
    keyringThread().post([held = held_, key, value] {
        if (value)
            held->kept->write(key, *value);
        else
            held->kept->remove(key);
    });
}

void BackgroundSecretStore::write(const std::string& key, const std::string& value) { change(key, value); }

void BackgroundSecretStore::remove(const std::string& key) { change(key, std::nullopt); }

bool BackgroundSecretStore::settled() {
    std::lock_guard guard(held_->lock);
    return held_->read;
}

}  // namespace korvel::app
