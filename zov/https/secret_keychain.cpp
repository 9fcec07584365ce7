#include "zov/https/secret_keychain.h"

#include "platform/secret/secret_service.h"
#include "zov/support/log.h"

namespace zov::remote_tls {

namespace secret = korvel::platform::secret;

SecretKeychain::SecretKeychain(std::filesystem::path folder, std::string service)
    : folder_(folder), folder_path_(std::move(folder)), service_(std::move(service)) {}

void SecretKeychain::falling_back(const std::string& why) {
    std::lock_guard guard(told_lock_);
    if (told_) return;
    told_ = true;
    log::line("zov: no Secret Service answers (" + why + "); the remote's keys stay in " + folder_path_.string());
}

Result<std::optional<std::string>> SecretKeychain::get(std::string_view name) {
    const std::string account(name);
    std::string bytes;
    const secret::Outcome found = secret::lookup(service_, account, bytes);
    if (found.status == secret::Status::ok) return std::optional<std::string>(std::move(bytes));
    if (found.status == secret::Status::unavailable) {
        falling_back(found.why);
        return folder_.get(name);
    }
    if (found.status == secret::Status::failed) return Fault{refused("read", name, found.why)};
    // Not there yet: an item of the folder moves over, its file going once it is kept.
    auto file = folder_.get(name);
    if (failed(file) || !std::get<std::optional<std::string>>(file)) return file;
    const std::string& moved = *std::get<std::optional<std::string>>(file);
    const secret::Outcome kept = secret::store(service_, account, "korvel remote: " + account, moved);
    if (kept.status == secret::Status::ok) {
        if (auto left = folder_.remove(name)) log::line("zov: removing the moved key file of " + account + ": " + *left);
    } else if (kept.status == secret::Status::unavailable) {
        falling_back(kept.why);
    }
    return file;
}

Outcome SecretKeychain::put(std::string_view name, std::string_view bytes) {
    const std::string account(name);
    const secret::Outcome kept = secret::store(service_, account, "korvel remote: " + account, bytes);
    if (kept.status == secret::Status::unavailable) {
        falling_back(kept.why);
        return folder_.put(name, bytes);
    }
    if (kept.status != secret::Status::ok) return refused("update", name, kept.why);
    // An older copy in the folder would come back if the service ever lost the item.
    return folder_.remove(name);
}

Outcome SecretKeychain::remove(std::string_view name) {
    const secret::Outcome cleared = secret::clear(service_, std::string(name));
    if (cleared.status == secret::Status::unavailable) falling_back(cleared.why);
    else if (cleared.status == secret::Status::failed) return refused("delete", name, cleared.why);
    return folder_.remove(name);
}

}  // namespace zov::remote_tls
