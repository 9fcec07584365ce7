#pragma once
// The index of paired phones that the phone-facing threads read. Every copy of a store
// holds the same index; each successful save publishes the saved store's phones into
// it, so the phones' threads never see phones of a store that did not reach the disk.

#include <memory>
#include <shared_mutex>

#include "base/json.h"

namespace zov {

class Members {
public:
    // A new, empty index.
    Members();

    // Makes the phones of the remote settings (their "phones" list; none when the
    // settings hold none) the current members. Any thread; takes the write lock.
    void publish(const korvel::json::Value& remote_settings) const;
    // A copy of the current members' records. Any thread; takes the read lock.
    korvel::json::Value phones() const;

    // True when both handles publish into the same index.
    bool shares_with(const Members& other) const { return index_ == other.index_; }

private:
    struct Index {
        mutable std::shared_mutex lock;
        korvel::json::Value phones = korvel::json::Value::array();  // guarded by `lock`
    };
    std::shared_ptr<Index> index_;
};

}  // namespace zov
