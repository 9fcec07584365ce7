#include "zov/https/secret_keychain.h"

#include "platform/secret/secret_service.h"
#include "zov/support/log.h"

namespace zov::remote_tls {

namespace secret = korvel::platform::secret;

SecretKeychain::SecretKeychain(std::filesystem::path folder, std::string service)
    : folder_(folder), folder_path_(std::move(folder)), service_(std::move(service)) {}

void SecretKeychain::falling_back(const std::string& why) {
    std::lock_guard guard(told_lock_);
    swept_ = false;
    if (told_) return;
    told_ = true;
    log::line("zov: no Secret Service answers (" + why + "); the remote's keys stay in " + folder_path_.string());
}

void SecretKeychain::reached() {
    {
        std::lock_guard guard(told_lock_);
        if (swept_) return;
        swept_ = true;
    }
    // Keys the folder kept while there was no Secret Service (in this run or an earlier
    // one) move over now, each file going once the service holds its key.
    for (const std::string& name : folder_.names()) {
        auto file = folder_.get(name);
        if (failed(file) || !std::get<std::optional<std::string>>(file)) continue;
        bool newer = false;
        {
            std::lock_guard guard(told_lock_);
            newer = written_meanwhile_.count(name) > 0;
        }
        // A key the service holds already, and was not written here since, is the one
        // to keep: the file is an older copy.
        std::string held;
        secret::Outcome kept = newer ? secret::Outcome{secret::Status::notFound, {}} : secret::lookup(service_, name, held);
        if (kept.status == secret::Status::notFound)
            kept = secret::store(service_, name, "korvel remote: " + name, *std::get<std::optional<std::string>>(file));
        if (kept.status == secret::Status::ok) {
            std::lock_guard guard(told_lock_);
            written_meanwhile_.erase(name);
        }
        if (kept.status != secret::Status::ok) {
            std::lock_guard guard(told_lock_);
            swept_ = false;  // tried again at the next call that reaches the service
            return;
        }
        if (auto left = folder_.remove(name)) log::line("zov: removing the moved key file of " + name + ": " + *left);
    }
}

Result<std::optional<std::string>> SecretKeychain::get(std::string_view name) {
    const std::string account(name);
    std::string bytes;
    const secret::Outcome found = secret::lookup(service_, account, bytes);
    if (found.status == secret::Status::ok) {
        reached();
        return std::optional<std::string>(std::move(bytes));
    }
    if (found.status == secret::Status::unavailable) {
        falling_back(found.why);
        return folder_.get(name);
    }
    if (found.status == secret::Status::failed) return Fault{refused("read", name, found.why)};
    // Not there yet: an item of the folder moves over, its file going once it is kept.
    auto file = folder_.get(name);
    if (failed(file)) return file;
    if (!std::get<std::optional<std::string>>(file)) {
        reached();
        return file;
    }
    const std::string& moved = *std::get<std::optional<std::string>>(file);
    const secret::Outcome kept = secret::store(service_, account, "korvel remote: " + account, moved);
    if (kept.status == secret::Status::ok) {
        if (auto left = folder_.remove(name)) log::line("zov: removing the moved key file of " + account + ": " + *left);
        reached();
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
        {
            std::lock_guard guard(told_lock_);
            written_meanwhile_.insert(account);
        }
        return folder_.put(name, bytes);
    }
    if (kept.status != secret::Status::ok) return refused("update", name, kept.why);
    reached();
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
