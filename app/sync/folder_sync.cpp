/*
 * Keeps a folder-based sync engine in step with the signed-in user and the sync folder setting.
 * followFolderSync installs one callback, store.syncs.followCloud, that reads the current state
 * afresh and then starts, moves, signs in or signs out the engine; observers on the account and on
 * its user call it again after changes. The helpers derive stable names from the user id and
 * folder, so the same pair comes back to the same ledger files. The callbacks hold a plain pointer
 * to the store, which must outlive them.
 */
#include "app/sync/folder_sync.h"

#include <chrono>

#include <QCryptographicHash>

#include "app/store/eq_store.h"
#include "app/store/domains/account_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sync_domain.h"
#include "app/support/reference_date.h"
#include "app/system/user_folders.h"

namespace korvel::app {

namespace {

// The records' time now.
double recordNow() { return secondsSinceReference(std::chrono::system_clock::now()); }

// What the store follows: the current account's user, watched for changes.
struct Follow {
    Observation account;
    Observation user;
};

// Gives nothing when the setting is missing, empty or a relative path, which the caller treats
// like being signed out. Normalising first means /a/./b and /a/b go on as one path, which matters
// because ledgerName hashes the path text.
std::optional<std::filesystem::path> settingFolder(const EQStore& store) {
    if (!store.outside.defaults) return std::nullopt;
    auto text = store.outside.defaults->text(kSyncFolderSetting);
    if (!text || text->empty()) return std::nullopt;
    std::filesystem::path path(*text);
    if (!path.is_absolute()) return std::nullopt;
    return UserFolders::admitted(path.lexically_normal(), "the sync folder");
}

}  // namespace

// The name depends on the id alone, so it is the same on every computer. It is "korvel-" plus the
// first 32 hex digits of the hash, 39 characters that hold no part of the id in readable form.
std::string accountName(const std::string& userId) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(userId), QCryptographicHash::Sha256).toHex();
    return "korvel-" + hash.left(32).toStdString();
}

// Each folder gets its own ledger for a user: the 39-character account name, a dash and 16 hex
// digits of the folder's hash, 56 characters in all. Changing either hash length or the path's
// spelling would leave existing ledgers unfound.
std::string ledgerName(const std::string& userId, const std::filesystem::path& folder) {
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256).toHex();
    return accountName(userId) + "-" + hash.left(16).toStdString();
}

void followFolderSync(EQStore& store, FolderSyncPlace place) {
    auto follow = std::make_shared<Follow>();
    EQStore* held = &store;
    // Capturing follow here keeps the observations alive for as long as this callback is.
    store.syncs.followCloud = [held, place, follow] {
        EQStore& store = *held;
        const auto& account = store.accounts.account().peek();
        std::optional<std::string> user;
        if (account && account->user().peek()) user = account->user().peek()->id;
        const auto records = settingFolder(store);
        std::optional<std::filesystem::path> support;
        if (store.outside.folders) support = UserFolders::admitted(store.outside.folders->support, "sync ledgers");
        // Without a records folder, a support folder or a non-empty id there is nothing to sync
        // with, so all these cases take the signed-out path below. Past this point a set user
        // means both folders are set too.
        if (!records || !support || (user && user->empty())) user.reset();

        auto current = std::dynamic_pointer_cast<FolderSync>(store.syncs.cloud().peek());
        if (current && current->coordinator()) {
            // The running engine follows the account: a sign-out, a sign-in (of the same
            // account or another, whose stored ledgers it goes on from) and a new folder
            // are events it takes.
            if (!user) {
                current->signOut();
                return;
            }
            const std::string ledger = ledgerName(*user, *records);
            const auto ledgerFile = *support / (ledger + ".sync.json"), keyFile = *support / (ledger + ".keys.json");
            if (!current->signedOut() && current->user == *user) {
                current->moveTo(*records, ledgerFile, keyFile);  // nothing when it is the same folder
                return;
            }
            // Reached for a different user or after a sign-out; the old session ends before the
            // new ledgers are taken up.
            current->signOut();
            current->signIn(*user, *records, ledgerFile, keyFile);
            return;
        }
        if (!current && !user) return;
        if (current) {  // an engine whose ledgers did not read: made again
            // Stopped and detached from the store before it is replaced, so the store does not
            // stay attached to the old coordinator.
            current->stop();
            store.attach(nullptr);
            store.syncs.setCloud(nullptr);
        }
        if (!user) return;
        FolderSync::Setup setup;
        setup.user = *user;
        setup.records = *records;
        const std::string ledger = ledgerName(*user, *records);
        setup.ledger = *support / (ledger + ".sync.json");
        setup.keyFile = *support / (ledger + ".keys.json");
        setup.zone = accountName(*user);
        setup.client = place.client;
        setup.main = place.main;
        setup.poll = place.poll;
        setup.now = recordNow;
        setup.log = [held](const std::string& line) {
            if (held->outside.log) held->outside.log(line);
        };
        setup.current = [held] { return held->presets.presets().peek(); };
        setup.conflict = [held](const std::string& preset) {
            held->show(AppMessage::filled("The preset “%@” was changed on two computers at once. Both versions are kept.", {preset}));
        };
        setup.conflictsDropped = [held](const std::string& preset) {
            held->show(AppMessage::filled("The preset “%@” was changed on many computers at once. Its newest versions are "
                                          "kept as conflicted copies; older ones were dropped.",
                                          {preset}));
        };
        auto engine = FolderSync::start(std::move(setup));
        // The coordinator can be null when the ledgers did not read. The engine is still stored,
        // and the next call finds it without a coordinator and makes a new one.
        store.attach(engine->coordinator());
        store.syncs.setCloud(engine);
        // The presets here are compared with the ledger at once.
        if (auto core = engine->coordinator()) core->localChanged();
    };
    // A sign-in, a sign-out and a change of account all pass through the user.
    auto watchUser = [held, weak = std::weak_ptr<Follow>(follow)] {
        auto follow = weak.lock();
        if (!follow) return;
        // Drops the previous account's observation first, so with no account nothing stays
        // watched.
        follow->user.reset();
        if (const auto& account = held->accounts.account().peek())
            follow->user = account->user().observe([held] {
                if (held->syncs.followCloud) held->syncs.followCloud();
            });
    };
    follow->account = store.accounts.account().observe([held, watchUser] {
        // The user watch moves to the new account before the engine is brought up to date.
        watchUser();
        if (held->syncs.followCloud) held->syncs.followCloud();
    });
    // Sets up the state present at startup, without waiting for a first change.
    watchUser();
    store.syncs.followCloud();
}

}  // namespace korvel::app
