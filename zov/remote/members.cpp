/*
 * Keeps the index as an unchanging snapshot behind a shared pointer. `publish` builds a whole new
 * one and swaps the pointer under the lock; `find` copies the pointer and searches with the lock
 * released, so a search under way during a publish finishes on the snapshot it began with.
 */
#include "zov/remote/members.h"

#include <mutex>

#include "zov/remote/secrets.h"

namespace zov::remote {

void Members::publish(const std::vector<Phone>& phones) {
    auto index = std::make_shared<Index>();
    index->reserve(phones.size());
    for (const Phone& phone : phones) {
        Member member{{phone.secret_sha256}, phone.role, phone.guest_level()};
        member.hashes.insert(member.hashes.end(), phone.linked_sha256.begin(), phone.linked_sha256.end());
        index->push_back(std::move(member));
    }
    std::shared_ptr<const Index> old;
    {
        std::unique_lock guard(lock_);
        old = std::exchange(index_, std::move(index));
    }
    // `old` is freed here, after the lock, or by its last reader.
}

std::optional<Found> Members::find(std::string_view hash) const {
    std::shared_ptr<const Index> index;
    {
        std::shared_lock guard(lock_);
        index = index_;
    }
    // Never null: `index_` starts as an empty index and `publish` only stores ones it has built.
    for (const Member& member : *index)
        for (const std::string& held : member.hashes)
            if (same_hash(held, hash)) return Found{member.role, member.level};
    return std::nullopt;
}

}  // namespace zov::remote
