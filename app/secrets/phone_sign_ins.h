#pragma once
// The phones' own music sign-ins made through this computer: which phone is signed in to
// which service ("apple", "tidal"), the sign-ins started and not yet finished, and the
// handles of the stored ones. A stored sign-in lives in the vault under the phone's id;
// a guest's only in memory. Every phone id is checked to be the daemon's (16 hex digits)
// before the vault is touched, and a sign-in is finished only by the phone that started
// it. Main thread only, except the handles, which any thread may read and write.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/secrets/keychain.h"

namespace korvel::app {

// A sentence for the phone's user.
struct PhoneSignInError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One stored sign-in while the application runs: read from the vault once, then from
// memory; once revoked (replaced or forgotten) it reads nothing and keeps nothing.
class PhoneItem final : public SecretItem {
public:
    explicit PhoneItem(std::shared_ptr<SecretItem> kept) : kept_(std::move(kept)) {}
    std::optional<std::string> read() override;
    bool write(const std::optional<std::string>& data) override;
    void revoke();

private:
    std::mutex lock_;
    std::shared_ptr<SecretItem> kept_;                   // none: in memory only (a guest's)
    std::optional<std::optional<std::string>> data_;     // none: not read yet
    bool revoked_ = false;
};

class PhoneSignIns {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    static constexpr std::array<std::string_view, 2> services = {"apple", "tidal"};
    static constexpr std::size_t maxPending = 100;
    static constexpr std::chrono::seconds pendingLife{600};

    // One started sign-in; `secret` is what only this computer holds for finishing it
    // (a PKCE verifier, a private key), never sent anywhere.
    struct Pending {
        std::string phone;
        std::string service;
        bool guest = false;
        std::string secret;
        std::chrono::system_clock::time_point until;
        // Where the sign-in page returns to; the code is exchanged naming it again.
        std::string returnTo;
    };

    explicit PhoneSignIns(std::shared_ptr<PhoneVault> vault, Clock now = [] { return std::chrono::system_clock::now(); });
    ~PhoneSignIns();

    // The daemon's phone ids: 16 hex digits.
    static bool isPhoneID(std::string_view id);
    // An id that may stand in a path or an item's name: not empty, not made of dots only,
    // without "/", "\" or control characters.
    static bool isPathID(std::string_view id);
    // 16 random bytes in base64url without "=" (22 characters).
    static std::string loginID();

    Observed<std::map<std::string, std::set<std::string>>> signedIn;
    // Called with the phone's id after its stored sign-ins changed.
    std::function<void(const std::string&)> changed = [](const std::string&) {};

    // Lists the vault once a run; what it holds is taken up once the vault has answered
    // (a vault on the keyring's thread answers later), and again whenever it is read
    // afresh.
    void load();
    // Resolves once the vault has answered its first listing (loading it first), so that
    // a phone is not told it has no sign-in while the keyring is still being read.
    Async<void> ready();
    // The services `phone` signed in to, in the order of `services`.
    std::vector<std::string> servicesOf(const std::string& phone);
    // A new pending sign-in; its login id. Refuses a service other than the two, and a
    // phone id that is not the daemon's.
    std::string start(const std::string& phone, const std::string& service, bool guest, std::string secret,
                      std::string returnTo = {});
    // Takes the unexpired pending sign-in `loginID` of `service` for finishing, only for
    // the phone that started it; another phone's attempt leaves it waiting for its own.
    Pending take(const std::string& loginID, const std::string& service, const std::string& phone);
    // Keeps a finished sign-in under its phone (in memory only for a guest's), replacing
    // and revoking an earlier one; the new handle.
    std::shared_ptr<PhoneItem> install(const Pending& finished, const std::optional<std::string>& data);
    // The handle of a stored sign-in, or none.
    std::shared_ptr<PhoneItem> item(const PhoneKey& key);
    void forget(const PhoneKey& key);
    // Forgets the phone's sign-in for `service`, or both, and drops its pending ones.
    void logout(const std::string& phone, const std::optional<std::string>& service = std::nullopt);
    // Forgets everything of every phone not among `paired`; before the vault has
    // answered, once it has.
    void keep(const std::vector<std::string>& paired);
    std::size_t pendingCount() const { return pending_.size(); }
    // Whether the keyring refused the last reading of the vault (it may hold sign-ins
    // that are not marked).
    bool unreadable() const { return vault_->refused(); }

private:
    // The vault answered: its sign-ins are marked, and what waited for it goes on.
    void taken();
    void prune();
    void mark(const std::string& phone, const std::string& service, bool on);

    std::shared_ptr<PhoneVault> vault_;
    Clock now_;
    bool loaded_ = false;
    bool ready_ = false;  // the vault has answered
    std::optional<std::vector<std::string>> pairedLater_;  // a `keep` that waits for the vault
    std::vector<Completion<void>> waiting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::string, Pending> pending_;
    std::map<PhoneKey, std::shared_ptr<PhoneItem>> items_;
};

}  // namespace korvel::app
