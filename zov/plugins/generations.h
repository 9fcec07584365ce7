#pragma once
// Each plugin's configuration count: one more every time the daemon configures the
// plugin with new settings. Settings a plugin asks to save are stamped with the count
// read before it was asked, so an answer made under older settings is recognised.
// Any thread; one short lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zov {

class Generations {
public:
    // 0 for a plugin never configured.
    std::uint64_t of(const std::string& id) const {
        std::lock_guard lock(mutex_);
        auto it = counts_.find(id);
        return it == counts_.end() ? 0 : it->second;
    }
    void configured(const std::string& id) {
        std::lock_guard lock(mutex_);
        ++counts_[id];
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::uint64_t> counts_;  // guarded by mutex_
};

}  // namespace zov
