/*
 * Carries a phone's sign-in from its start to its erasure. start() files a pending entry under a
 * random id, take() hands it out once, and install() turns it into a shared handle in items_ and a
 * mark in signedIn. Marks for what the vault already held come through load(), whose callback
 * taken() also releases the callers of ready() and a postponed keep(). logout() and keep() both
 * end in forget(), which takes back handle, vault item and mark.
 */
#include "app/secrets/phone_sign_ins.h"

#include <algorithm>

#include <QByteArray>
#include <QRandomGenerator>

namespace korvel::app {

std::optional<std::string> PhoneItem::read() {
    std::lock_guard guard(lock_);
    if (revoked_) return std::nullopt;
    // The outer optional says whether the vault was asked, the inner one what it answered, so an
    // answer of none is remembered too. A guest's item has no vault behind it and reads none until
    // it is written.
    if (!data_) data_ = kept_ ? kept_->read() : std::nullopt;
    return *data_;
}

bool PhoneItem::write(const std::optional<std::string>& data) {
    std::lock_guard guard(lock_);
    if (revoked_) return false;
    // Memory takes the value first, so later reads return it even when the vault's write answers
    // false.
    data_ = data;
    return kept_ ? kept_->write(data) : true;
}

// Taking the lock waits out a read or write on another thread; those that come later get nothing.
// The vault's copy is left alone, and forget() erases it separately.
void PhoneItem::revoke() {
    std::lock_guard guard(lock_);
    revoked_ = true;
    data_.reset();
}

PhoneSignIns::PhoneSignIns(std::shared_ptr<PhoneVault> vault, Clock now) : vault_(std::move(vault)), now_(std::move(now)) {}

// The callback given to the vault holds its own share of this flag, so one that runs after
// destruction sees false and leaves the object alone.
PhoneSignIns::~PhoneSignIns() { *alive_ = false; }

bool PhoneSignIns::isPhoneID(std::string_view id) {
    return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

bool PhoneSignIns::isPathID(std::string_view id) {
    // Refuses "." and "..", which a path would take as directories.
    if (id.empty() || std::all_of(id.begin(), id.end(), [](char c) { return c == '.'; })) return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 are negative; without the cast they
        // would count as control characters.
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

std::string PhoneSignIns::loginID() {
    QByteArray bytes(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

namespace {
bool known(const std::string& service) {
    return std::find(PhoneSignIns::services.begin(), PhoneSignIns::services.end(), service) != PhoneSignIns::services.end();
}
PhoneSignInError cantSignIn(const std::string& service) {
    return PhoneSignInError("korvel on this computer can't sign in to " + service + ".");
}
const char* const kStale = "That sign-in took too long or was already used. Sign in again.";
}  // namespace

void PhoneSignIns::load() {
    if (loaded_) return;
    // Set before the vault is asked, because taken() can reach load() again through keep().
    loaded_ = true;
    vault_->whenRead([this, alive = alive_] {
        if (*alive) taken();
    });
}

void PhoneSignIns::taken() {
    // Must come before the postponed keep() below, which would otherwise put its list aside again.
    ready_ = true;
    for (const PhoneKey& key : vault_->keys())
        if (isPhoneID(key.phone) && known(key.service)) mark(key.phone, key.service, true);
    if (auto paired = std::exchange(pairedLater_, std::nullopt)) keep(*paired);
    // The list is emptied before anything is resolved, so a later reading of the vault does not
    // resolve the same waiters twice.
    for (const Completion<void>& done : std::exchange(waiting_, {})) done.resolve();
}

Async<void> PhoneSignIns::ready() {
    return Async<void>([this](Completion<void> done, Executor&) -> Async<void>::Abort {
        load();
        // Checked after load(), since a vault that answers at once has already run taken() by now.
        if (ready_)
            done.resolve();
        else
            waiting_.push_back(done);
        return nullptr;
    });
}

void PhoneSignIns::mark(const std::string& phone, const std::string& service, bool on) {
    signedIn.modify([&](std::map<std::string, std::set<std::string>>& all) {
        if (on) {
            all[phone].insert(service);
            return;
        }
        auto found = all.find(phone);
        if (found == all.end()) return;
        found->second.erase(service);
        // A phone with no service left is dropped, so signedIn holds no empty sets.
        if (found->second.empty()) all.erase(found);
    });
}

std::vector<std::string> PhoneSignIns::servicesOf(const std::string& phone) {
    std::vector<std::string> out;
    const auto& all = signedIn.get();
    auto found = all.find(phone);
    if (found == all.end()) return out;
    for (std::string_view service : services)
        if (found->second.count(std::string(service))) out.emplace_back(service);
    return out;
}

void PhoneSignIns::prune() {
    const auto now = now_();
    // The end itself counts as expired: a sign-in started at 12:00:00 is gone at 12:10:00.
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.until <= now; });
}

std::string PhoneSignIns::start(const std::string& phone, const std::string& service, bool guest, std::string secret,
                                std::string returnTo) {
    prune();
    if (!known(service)) throw cantSignIn(service);
    if (!isPhoneID(phone)) throw PhoneSignInError("That phone isn't paired with this computer.");
    if (pending_.size() >= maxPending) {
        // All entries get the same lifetime, so the one that ends first is the one started first.
        // Dropping it keeps the map at maxPending once the new one is added.
        auto oldest = std::min_element(pending_.begin(), pending_.end(),
                                       [](const auto& a, const auto& b) { return a.second.until < b.second.until; });
        pending_.erase(oldest);
    }
    std::string id = loginID();
    pending_[id] = Pending{phone, service, guest, std::move(secret), now_() + pendingLife, std::move(returnTo)};
    return id;
}

PhoneSignIns::Pending PhoneSignIns::take(const std::string& loginID, const std::string& service, const std::string& phone) {
    prune();
    if (!known(service)) throw cantSignIn(service);
    auto found = pending_.find(loginID);
    if (found == pending_.end()) throw PhoneSignInError(kStale);
    // Only the phone that started it finishes it; someone else's try leaves it waiting.
    if (found->second.phone != phone) throw PhoneSignInError(kStale);
    Pending taken = std::move(found->second);
    pending_.erase(found);
    // The entry is already erased here, so naming the wrong service uses the sign-in up. The time
    // is read again because the clock may have passed the end since prune().
    if (taken.service != service || taken.until <= now_()) throw PhoneSignInError(kStale);
    return taken;
}

std::shared_ptr<PhoneItem> PhoneSignIns::install(const Pending& finished, const std::optional<std::string>& data) {
    if (!isPhoneID(finished.phone) || !known(finished.service)) throw PhoneSignInError(kStale);
    load();
    const PhoneKey key{finished.phone, finished.service};
    auto handle = std::make_shared<PhoneItem>(finished.guest ? nullptr : vault_->item(key));
    handle->write(data);
    // A new key gets an empty slot here, so a null slot means there is no earlier handle to
    // revoke.
    auto& slot = items_[key];
    if (slot) slot->revoke();
    slot = handle;
    mark(key.phone, key.service, true);
    changed(key.phone);
    return handle;
}

std::shared_ptr<PhoneItem> PhoneSignIns::item(const PhoneKey& key) {
    if (!isPhoneID(key.phone) || !known(key.service)) return nullptr;
    // A live handle comes first: a guest's exists only here, and sharing one handle lets every
    // holder see the same value and the same revocation.
    if (auto found = items_.find(key); found != items_.end()) return found->second;
    load();
    const auto& all = signedIn.peek();
    auto phone = all.find(key.phone);
    // Until the vault has answered, its sign-ins are unmarked and the answer is none; ready() is
    // the way to wait for them.
    if (phone == all.end() || !phone->second.count(key.service)) return nullptr;
    auto handle = std::make_shared<PhoneItem>(vault_->item(key));
    items_[key] = handle;
    return handle;
}

void PhoneSignIns::forget(const PhoneKey& key) {
    // An id that is no phone's was never stored: nothing reaches the vault for it.
    if (!isPhoneID(key.phone) || !known(key.service)) return;
    if (auto found = items_.find(key); found != items_.end()) {
        // Revoked before the vault is erased, so a thread still holding the handle cannot write
        // the sign-in back afterwards.
        found->second->revoke();
        items_.erase(found);
    }
    vault_->item(key)->write(std::nullopt);
    mark(key.phone, key.service, false);
    changed(key.phone);
}

void PhoneSignIns::logout(const std::string& phone, const std::optional<std::string>& service) {
    load();
    if (service) {
        forget({phone, *service});
    } else {
        for (std::string_view each : services) forget({phone, std::string(each)});
    }
    // Goes by phone alone: logging out of "apple" also drops a pending "tidal" sign-in.
    std::erase_if(pending_, [&](const auto& entry) { return entry.second.phone == phone; });
}

void PhoneSignIns::keep(const std::vector<std::string>& paired) {
    load();
    auto kept = [&](const std::string& phone) { return std::find(paired.begin(), paired.end(), phone) != paired.end(); };
    // The vault's keys are not known yet, so the list waits for taken(), and a newer list replaces
    // it. Pending sign-ins do not depend on the vault and are dropped now.
    if (!ready_) {
        pairedLater_ = paired;
        std::erase_if(pending_, [&](const auto& entry) { return !kept(entry.second.phone); });
        return;
    }
    // Keys are copied from all three places first, because forget() changes items_ and signedIn
    // while the loop below runs. Guests appear in items_ and signedIn, and a vault key may have no
    // mark.
    std::set<PhoneKey> all;
    for (const auto& [key, handle] : items_) all.insert(key);
    for (const PhoneKey& key : vault_->keys()) all.insert(key);
    for (const auto& [phone, names] : signedIn.peek())
        for (const std::string& name : names) all.insert({phone, name});
    for (const PhoneKey& key : all)
        if (!kept(key.phone)) forget(key);
    std::erase_if(pending_, [&](const auto& entry) { return !kept(entry.second.phone); });
}

}  // namespace korvel::app
