#pragma once
// The certificate store in the desktop's Secret Service (gnome-keyring and the like,
// through platform/secret): each item is one secret of the service "com.korvel.remote",
// the item's name its account. An item that earlier versions left in the private folder
// moves over when it is first read, and its file goes only once the service holds it (a
// lost ACME account key would mean a new account). Where no Secret Service answers, the
// private folder keeps the items as before, and the log says so once; they move over at
// the first call that reaches a service. Only a session bus with no Secret Service on it
// is "none": one that refuses, answers wrong or doesn't answer in time fails the call,
// and nothing goes to the folder.
//
// Every call may wait on the session bus: the certificate engine's own thread makes them,
// never a phone listener's thread nor the daemon's start-up.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "zov/https/keychain.h"

namespace zov::remote_tls {

class SecretKeychain : public Keychain {
public:
    inline static const std::string kService = "com.korvel.remote";

    // `folder`: the private folder of earlier versions, and the fallback.
    explicit SecretKeychain(std::filesystem::path folder, std::string service = kService);

    Result<std::optional<std::string>> get(std::string_view name) override;
    Outcome put(std::string_view name, std::string_view bytes) override;
    Outcome remove(std::string_view name) override;

private:
    // Logs, once, that the folder keeps the items.
    void falling_back(const std::string& why);
    // A call reached the service: the keys the folder kept meanwhile move over.
    void reached();

    FolderKeychain folder_;
    const std::filesystem::path folder_path_;
    const std::string service_;
    std::mutex told_lock_;
    bool told_ = false;   // guarded by told_lock_
    // Keys the folder took while there was no service: newer than what the service holds.
    std::set<std::string> written_meanwhile_;  // guarded by told_lock_
    bool swept_ = false;  // the folder's keys were moved since the service last went; guarded by told_lock_
};

}  // namespace zov::remote_tls
