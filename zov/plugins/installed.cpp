/*
 * Keeps track of which libraries are installed, which were refused and which wait, each list
 * behind its own lock. An update isn't stored: it is worked out at each call by comparing a loaded
 * plugin with the records, and `offer` adds the refusal kept for that very digest. Methods that
 * touch several lists take the locks one after another, never two together, so a reader may see
 * one list changed and the next not yet.
 */
#include "zov/plugins/installed.h"

#include "base/json.h"

namespace zov {

void InstalledPlugins::set(std::vector<InstalledPlugin> records) {
    std::lock_guard lock(records_mutex_);
    records_ = std::move(records);
}

std::vector<InstalledPlugin> InstalledPlugins::records() const {
    std::lock_guard lock(records_mutex_);
    return records_;
}

std::optional<InstalledPlugin> InstalledPlugins::update_for(const korvel_host::Plugin& loaded) const {
    if (loaded.built_in()) return std::nullopt;
    std::lock_guard lock(records_mutex_);
    for (const InstalledPlugin& record : records_) {
        // Only inequality counts: the same version with another digest is an update, and so is a
        // lower version, such as 1.1 installed beside a loaded 1.2.
        if (record.id == loaded.id() && (record.sha256 != loaded.sha256() || record.version != loaded.version())) {
            return record;
        }
    }
    return std::nullopt;
}

void InstalledPlugins::refuse(const std::string& id, const std::string& sha256, std::string message) {
    std::lock_guard lock(refused_mutex_);
    // Keyed by digest too, so the refusal of one library doesn't carry over to the next one of the
    // same plugin.
    refused_[id][sha256] = std::move(message);
}

void InstalledPlugins::forget_refusals(const std::string& id) {
    std::lock_guard lock(refused_mutex_);
    refused_.erase(id);
}

void InstalledPlugins::hold_off(InstalledPlugin record, std::optional<std::string> reason) {
    // Copied first, because `record` is moved into the list before the id is used for the reasons.
    const std::string id = record.id;
    {
        std::lock_guard lock(waiting_mutex_);
        // Erasing and then appending keeps one record per id and moves a plugin held off again to
        // the end.
        std::erase_if(waiting_, [&](const InstalledPlugin& r) { return r.id == id; });
        waiting_.push_back(std::move(record));
    }
    std::lock_guard lock(reasons_mutex_);
    if (reason) {
        reasons_[id] = std::move(*reason);
    } else {
        reasons_.erase(id);
    }
}

std::vector<InstalledPlugin> InstalledPlugins::waiting() const {
    std::lock_guard lock(waiting_mutex_);
    return waiting_;
}

std::map<std::string, std::string> InstalledPlugins::waiting_reasons() const {
    std::lock_guard lock(reasons_mutex_);
    return reasons_;
}

void InstalledPlugins::admitted(const std::string& id) {
    {
        std::lock_guard lock(waiting_mutex_);
        std::erase_if(waiting_, [&](const InstalledPlugin& r) { return r.id == id; });
    }
    forget_refusals(id);
    std::lock_guard lock(reasons_mutex_);
    reasons_.erase(id);
}

korvel::json::Value InstalledPlugins::offer(const korvel_host::Plugin& loaded) const {
    std::optional<InstalledPlugin> update = update_for(loaded);
    if (!update) return nullptr;
    korvel::json::Value refused = nullptr;
    {
        std::lock_guard lock(refused_mutex_);
        if (auto of_id = refused_.find(update->id); of_id != refused_.end()) {
            if (auto message = of_id->second.find(update->sha256); message != of_id->second.end()) {
                refused = message->second;
            }
        }
    }
    korvel::json::Value out = korvel::json::Value::object();
    out["refused"] = std::move(refused);
    out["version"] = update->version;
    return out;
}

}  // namespace zov
