/*
 * Turns reads, adds, updates and deletes of secrets into Secret Service calls, through a table of
 * functions that tests can replace. The items and the phone vault ask the table's `allowed` before
 * each call, so a test process is stopped before it reaches the real keyring. Outcomes become
 * `KeychainStatus` codes, from which the items decide what to log, what to tell the user and
 * whether a read counts as refused. Twins that keep values in memory behind a mutex offer the same
 * interfaces without any keyring call.
 */
#include "app/secrets/keychain.h"

#include "app/secrets/sessions.h"
#include "app/system/test_process.h"
#include "app/support/log.h"
#include "platform/secret/secret_service.h"

namespace korvel::app {
namespace {

namespace secret = platform::secret;

// `failed` leaves the switch for the last return, so a value outside the listed ones counts as a
// failure too.
KeychainStatus statusOf(const secret::Outcome& outcome) {
    switch (outcome.status) {
        case secret::Status::ok: return kKeychainSuccess;
        case secret::Status::notFound: return kItemNotFound;
        case secret::Status::unavailable: return kKeychainNotAvailable;
        case secret::Status::failed: break;
    }
    return kKeychainFailed;
}

// With an account this looks up one item; without one it lists the service's accounts into
// `out.accounts`.
KeychainStatus serviceRead(const KeychainQuery& query, KeychainFound* found) {
    if (!query.service) return kItemNotFound;
    // Stands in when the caller passes no `found`, so the code below can write to `out` either
    // way.
    KeychainFound here;
    KeychainFound& out = found ? *found : here;
    if (query.account) {
        std::string data;
        auto outcome = secret::lookup(*query.service, *query.account, data);
        // The secret is handed out only when the query asks for it; otherwise the status alone
        // tells that the item exists.
        if (outcome.status == secret::Status::ok && query.returnData) out.data = std::move(data);
        // A refusal is not an item missing: said, so that a sign-in gone quiet has a reason.
        if (outcome.status == secret::Status::failed)
            appLog("korvel: the Secret Service refused " + *query.service + "/" + *query.account + ": " + outcome.why);
        return statusOf(outcome);
    }
    auto outcome = secret::accounts(*query.service, out.accounts);
    // An empty listing is reported like a missing item, so success from a listing means at least
    // one account.
    if (outcome.status == secret::Status::ok && out.accounts.empty()) return kItemNotFound;
    return statusOf(outcome);
}

KeychainStatus serviceAdd(const KeychainQuery& query, KeychainFound*) {
    if (!query.service || !query.account || !query.data) return kKeychainFailed;
    auto outcome = secret::store(*query.service, *query.account, query.label.value_or(*query.service), *query.data);
    if (outcome.status != secret::Status::ok)
        appLog("korvel: the Secret Service didn't keep " + query.label.value_or(*query.service) + ": " + outcome.why);
    return statusOf(outcome);
}

// Done as a lookup followed by a whole replacement, so data the change leaves out has to be read
// first and stored again. A failed lookup returns before anything is written. The two steps are
// separate calls: a write by another program between them is overwritten.
KeychainStatus serviceUpdate(const KeychainQuery& query, const KeychainQuery& change) {
    std::string current;
    if (!query.service || !query.account) return kItemNotFound;
    auto found = secret::lookup(*query.service, *query.account, current);
    if (found.status != secret::Status::ok) return statusOf(found);
    KeychainQuery replaced = query;
    replaced.data = change.data ? change.data : current;
    if (change.label) replaced.label = change.label;
    return serviceAdd(replaced, nullptr);
}

KeychainStatus serviceDelete(const KeychainQuery& query) {
    if (!query.service) return kItemNotFound;
    return statusOf(secret::clear(*query.service, query.account));
}

}  // namespace

std::string keychainStatusText(KeychainStatus status) {
    switch (status) {
        case kKeychainSuccess: return "done";
        case kItemNotFound: return "no such item";
        case kKeychainNotAvailable: return "no Secret Service answers on the session bus";
        case kKeychainFailed: return "the Secret Service refused it";
        default: return "keychain status " + std::to_string(status);
    }
}

const KeychainCalls& KeychainCalls::system() {
    // The last field is left absent, so `allowed` asks `TestProcess` at each call instead of
    // fixing the answer when the table is made.
    static const KeychainCalls table{serviceRead, serviceAdd, serviceUpdate, serviceDelete, std::nullopt};
    return table;
}

bool KeychainCalls::allowed(const std::string& operation, const KeychainQuery& query) const {
    // An absent optional doesn't equal `false`, so this passes only a table explicitly set to
    // never refuse. Absent falls to the next test, and `true` goes on to the refusal even outside
    // a test process.
    if (fakeUnderTest == false) return true;
    if (!fakeUnderTest && !TestProcess::isUnderTest()) return true;
    TestProcess::violated("keyring: " + operation + " " + query.service.value_or("any service") + "/" +
                          query.account.value_or("every account"));
    return false;
}

// Must reach the same decision as `allowed`: an explicit setting wins, and an absent one follows
// the test process.
bool KeychainCalls::refusesAll() const {
    if (fakeUnderTest) return *fakeUnderTest;
    return TestProcess::isUnderTest();
}

AppMessage noKeychainMessage() {
    return AppMessage::english_(
        "korvel couldn't keep your sign-in: this desktop has no keyring (Secret Service) running, so nothing was "
        "saved. Start your keyring, then sign in again.");
}

// `named_` reads the member `label`, not the parameter already moved from; this works because
// `label` is declared before `named_` and so is initialised first.
KeychainItem::KeychainItem(std::string service_, std::string account_, std::string label_, KeychainCalls calls,
                           std::function<void(const AppMessage&)> tell, std::string named)
    : service(std::move(service_)),
      account(std::move(account_)),
      label(std::move(label_)),
      calls_(std::move(calls)),
      tell_(std::move(tell)),
      named_(named.empty() ? label : std::move(named)) {}

std::optional<std::string> KeychainItem::read() {
    KeychainQuery query{service, account, std::nullopt, std::nullopt, true};
    if (!calls_.allowed("read", query)) return std::nullopt;
    KeychainFound found;
    const KeychainStatus status = calls_.copyMatchingFunction(query, &found);
    // Only an error from a keyring that answered counts as refused; a missing item or an absent
    // keyring clears the flag. A call stopped by `allowed` returns earlier and leaves the flag as
    // it was.
    refused_ = status == kKeychainFailed;
    if (status != kKeychainSuccess) return std::nullopt;
    return found.data;
}

bool KeychainItem::write(const std::optional<std::string>& data) {
    KeychainQuery query{service, account, std::nullopt, std::nullopt, false};
    if (!data) {
        if (calls_.allowed("delete", query)) calls_.deleteFunction(query);
        return true;
    }
    // An add replaces the item whole, so a value that cannot be kept leaves the old one
    // in place rather than nothing at all.
    if (!label.empty()) query.label = label;
    query.data = data;
    if (!calls_.allowed("add", query)) return false;
    KeychainStatus status = calls_.addFunction(query, nullptr);
    if (status == kKeychainSuccess) return true;
    appLog("korvel: saving " + named_ + " to the keyring: " + keychainStatusText(status));
    // The user hears only of an absent keyring, which the sentence tells them how to mend; other
    // failures go to the log alone.
    if (status == kKeychainNotAvailable && tell_) tell_(noKeychainMessage());
    return false;
}

std::optional<std::string> MemorySecret::read() {
    std::lock_guard guard(lock_);
    ++reads_;
    return data_;
}

bool MemorySecret::write(const std::optional<std::string>& data) {
    std::lock_guard guard(lock_);
    data_ = data;
    return true;
}

int MemorySecret::reads() const {
    std::lock_guard guard(lock_);
    return reads_;
}

KeychainPhoneVault::KeychainPhoneVault(KeychainCalls calls, std::function<void(const AppMessage&)> tell)
    : calls_(std::move(calls)), tell_(std::move(tell)) {}

std::shared_ptr<SecretItem> KeychainPhoneVault::item(const PhoneKey& key) {
    std::string label = std::string("korvel: a phone's ") + (key.service == "tidal" ? "TIDAL" : "Apple Music");
    // The account joins both parts of the key, so phone "p1" with service "tidal" is kept under
    // "p1/tidal"; `keys` takes that apart again, and the two must change together.
    return std::make_shared<KeychainItem>(kService, key.phone + "/" + key.service, label, calls_, tell_);
}

std::vector<PhoneKey> KeychainPhoneVault::keys() {
    KeychainQuery query{kService, std::nullopt, std::nullopt, std::nullopt, false};
    if (!calls_.allowed("read", query)) return {};
    KeychainFound found;
    const KeychainStatus status = calls_.copyMatchingFunction(query, &found);
    // Set before the early return, so a caller given an empty list can ask `refused` whether the
    // keyring turned the listing down or simply held nothing.
    refused_ = status == kKeychainFailed;
    if (status != kKeychainSuccess) return {};
    std::vector<PhoneKey> keys;
    for (const auto& account : found.accounts) {
        // Split at the first "/": a phone id that holds one leaves the rest of itself in
        // front of the service's name, which then names no service, so it is not listed.
        auto slash = account.find('/');
        // "p1/tidal" splits at 2 into "p1" and "tidal". "/tidal" has no phone and "p1" has no
        // slash, so both are skipped; "a/b/tidal" gives the service "b/tidal", which the next
        // check drops.
        if (slash == 0 || slash == std::string::npos) continue;
        // Only the services a phone signs in to: anything else under the label is no
        // phone's sign-in of ours.
        const std::string service = account.substr(slash + 1);
        if (service != "apple" && service != "tidal") continue;
        keys.push_back({account.substr(0, slash), service});
    }
    return keys;
}

// Holds no value of its own: reads and writes go to the vault's map under the vault's lock, so two
// items for one key see each other's writes. Its share in the vault keeps the map alive as long as
// the item.
class MemoryVaultItem final : public SecretItem {
public:
    MemoryVaultItem(std::shared_ptr<MemoryVault> vault, PhoneKey key) : vault_(std::move(vault)), key_(std::move(key)) {}
    std::optional<std::string> read() override {
        std::lock_guard guard(vault_->lock_);
        auto it = vault_->secrets_.find(key_);
        return it == vault_->secrets_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool write(const std::optional<std::string>& data) override {
        std::lock_guard guard(vault_->lock_);
        if (data)
            vault_->secrets_[key_] = *data;
        else
            vault_->secrets_.erase(key_);
        return true;
    }

private:
    std::shared_ptr<MemoryVault> vault_;
    PhoneKey key_;
};

std::shared_ptr<SecretItem> MemoryVault::item(const PhoneKey& key) {
    // `shared_from_this` needs the vault to be owned by a `shared_ptr` already; on a vault made on
    // the stack it throws `std::bad_weak_ptr`.
    return std::make_shared<MemoryVaultItem>(shared_from_this(), key);
}

std::vector<PhoneKey> MemoryVault::keys() {
    std::lock_guard guard(lock_);
    std::vector<PhoneKey> keys;
    for (const auto& [key, data] : secrets_) keys.push_back(key);
    return keys;
}

KeychainSecrets KeychainSecrets::keychain(const KeychainCalls& calls, std::function<void(const AppMessage&)> tell,
                                          std::shared_ptr<Defaults> marks) {
    // `marks` goes to the sessions alone and can be moved, while `calls` and `tell` are used by
    // all three stores and are passed on unmoved.
    return KeychainSecrets{std::make_shared<KeychainSessions>(calls, tell, std::move(marks)),
                           std::make_shared<KeychainItem>("com.korvel.menubar.tidal", "tokens", "korvel: TIDAL", calls, tell),
                           std::make_shared<KeychainPhoneVault>(calls, tell)};
}

KeychainSecrets KeychainSecrets::memory() {
    return KeychainSecrets{std::make_shared<MemorySessions>(), std::make_shared<MemorySecret>(),
                           std::make_shared<MemoryVault>()};
}

}  // namespace korvel::app
