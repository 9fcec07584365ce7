#pragma once
// The members index: the cookie hashes of the stored phones, with their roles and
// levels, as the phone listeners' threads see them. Searched without the store lock;
// every successful save of the store publishes a new snapshot whole, so a removed phone
// stops passing the phone gate the moment its removal is saved, and not before.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zov/remote/settings.h"

namespace zov::remote {

struct Member {
    std::vector<std::string> hashes;  // the secret's hash, then the linked ones
    Role role = Role::Member;
    std::optional<Level> level;  // guests only; music when none is stored
};

using Index = std::vector<Member>;

// What `find` knows of a hash's holder.
struct Found {
    Role role;
    std::optional<Level> level;
};

class Members {
public:
    // Makes these phones the current index. Any thread; called inside the store lock.
    void publish(const std::vector<Phone>& phones);
    // The role and level of the first member that holds the hash. Any thread.
    std::optional<Found> find(std::string_view hash) const;

private:
    mutable std::shared_mutex lock_;
    std::shared_ptr<const Index> index_ = std::make_shared<const Index>();  // guarded by lock_
};

}  // namespace zov::remote
