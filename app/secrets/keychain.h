#pragma once
// Secrets the application keeps: the streaming service's tokens and the sign-ins phones
// make through this computer. Every keychain call passes one small table,
// `KeychainCalls`, so that it can be refused under tests and replaced in tests; the live
// table keeps items in the desktop's Secret Service. Without a Secret Service nothing is
// kept (never in a plain file), and the user is told through `KeychainSecrets::tell`.
//
// The stores are handed around as one bundle, `KeychainSecrets`; in-memory twins serve tests and
// previews. Any thread may use them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/client/app_message.h"

namespace korvel::app {

// A keychain call's answer: 0 is success, `kItemNotFound` means no such item.
using KeychainStatus = std::int32_t;
inline constexpr KeychainStatus kKeychainSuccess = 0;
inline constexpr KeychainStatus kItemNotFound = -25300;
// No keychain to keep anything in: no Secret Service on the desktop's session bus.
inline constexpr KeychainStatus kKeychainNotAvailable = -25291;
// The keychain answered with an error of its own.
inline constexpr KeychainStatus kKeychainFailed = -25293;

// A status in words, for log lines: "the Secret Service isn't there", "the Secret Service
// refused it", "no such item"; any other by its number.
std::string keychainStatusText(KeychainStatus status);

// What one call is about: the item's service and account, and for an add its label and
// data. A read without an account lists the service's items.
struct KeychainQuery {
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> label;
    std::optional<std::string> data;
    bool returnData = false;
};

// What a read found: the item's data, or the accounts of a listing.
struct KeychainFound {
    std::optional<std::string> data;
    std::vector<std::string> accounts;
};

struct KeychainCalls {
    std::function<KeychainStatus(const KeychainQuery&, KeychainFound*)> copyMatchingFunction;
    // Replaces an item of the same service and account.
    std::function<KeychainStatus(const KeychainQuery&, KeychainFound*)> addFunction;
    std::function<KeychainStatus(const KeychainQuery&, const KeychainQuery&)> updateFunction;
    std::function<KeychainStatus(const KeychainQuery&)> deleteFunction;
    // Absent: ask the test-process guard; true: refuse every call; false: never refuse.
    std::optional<bool> fakeUnderTest;

    // The live table over the Secret Service, made once.
    static const KeychainCalls& system();

    // Whether the operation ("read", "add" or "delete") may go ahead; a refusal records
    // "keyring: <operation> <service>/<account>" with the test-process guard.
    bool allowed(const std::string& operation, const KeychainQuery& query) const;
    // Whether every call would be refused, asked without recording anything.
    bool refusesAll() const;
};

// One secret value: the bytes kept, or none.
class SecretItem {
public:
    virtual ~SecretItem() = default;
    virtual std::optional<std::string> read() = 0;
    // Keeps the bytes; none removes the item. False when they could not be kept.
    virtual bool write(const std::optional<std::string>& data) = 0;
};

// One item of the keychain. Called back with a sentence for the user whenever a value
// could not be kept because there is no keychain. An empty label gives the item none of
// its own; `named` is what the log calls the value (the label when empty).
class KeychainItem final : public SecretItem {
public:
    KeychainItem(std::string service, std::string account, std::string label, KeychainCalls calls,
                 std::function<void(const AppMessage&)> tell = nullptr, std::string named = {});
    std::optional<std::string> read() override;
    bool write(const std::optional<std::string>& data) override;
    // Whether the last read was refused by a keyring that is there (it may still hold
    // the item), as against finding none.
    bool refused() const { return refused_.load(); }

    const std::string service;
    const std::string account;
    const std::string label;

private:
    KeychainCalls calls_;
    std::function<void(const AppMessage&)> tell_;
    std::string named_;
    std::atomic<bool> refused_{false};
};

class MemorySecret final : public SecretItem {
public:
    std::optional<std::string> read() override;
    bool write(const std::optional<std::string>& data) override;
    int reads() const;

private:
    mutable std::mutex lock_;
    std::optional<std::string> data_;  // guarded by lock_
    int reads_ = 0;                    // guarded by lock_
};

// A phone's sign-in to one streaming service ("tidal", or another value for the music
// library's service).
struct PhoneKey {
    std::string phone;
    std::string service;
    auto operator<=>(const PhoneKey&) const = default;
};

class PhoneVault {
public:
    virtual ~PhoneVault() = default;
    virtual std::shared_ptr<SecretItem> item(const PhoneKey& key) = 0;
    // The keys that hold an item now, in no particular order.
    virtual std::vector<PhoneKey> keys() = 0;
    // Calls `done` once `keys` and the items answer from what the vault holds, and again
    // each time they were read afresh; at once for a vault that answers as it is asked.
    virtual void whenRead(std::function<void()> done) { done(); }
    // Whether the last listing was refused by a keyring that is there (it may still hold
    // sign-ins), as against finding none.
    virtual bool refused() const { return false; }
};

class KeychainPhoneVault final : public PhoneVault {
public:
    explicit KeychainPhoneVault(KeychainCalls calls, std::function<void(const AppMessage&)> tell = nullptr);
    std::shared_ptr<SecretItem> item(const PhoneKey& key) override;
    std::vector<PhoneKey> keys() override;
    bool refused() const override { return refused_.load(); }

    static constexpr const char* kService = "com.korvel.menubar.phones";

private:
    KeychainCalls calls_;
    std::function<void(const AppMessage&)> tell_;
    std::atomic<bool> refused_{false};
};

class MemoryVault final : public PhoneVault, public std::enable_shared_from_this<MemoryVault> {
public:
    std::shared_ptr<SecretItem> item(const PhoneKey& key) override;
    std::vector<PhoneKey> keys() override;

private:
    friend class MemoryVaultItem;
    std::mutex lock_;
    std::map<PhoneKey, std::string> secrets_;  // guarded by lock_
};

class SessionStore;
class Defaults;

// The application's secret stores.
struct KeychainSecrets {
    std::shared_ptr<SessionStore> sessions;
    std::shared_ptr<SecretItem> tidal;
    std::shared_ptr<PhoneVault> phones;

    // The live stores over `calls`; `tell` hears when something could not be kept; `marks`
    // holds the account session's ended mark.
    static KeychainSecrets keychain(const KeychainCalls& calls, std::function<void(const AppMessage&)> tell,
                                    std::shared_ptr<Defaults> marks = nullptr);
    // Stores in memory only.
    static KeychainSecrets memory();
};

// The sentence for a value that could not be kept because there is no keychain.
AppMessage noKeychainMessage();

}  // namespace korvel::app
