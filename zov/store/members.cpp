/*
 * Swaps the phones list in and copies it out under the shared index's lock.
 */
#include "zov/store/members.h"

#include <mutex>

namespace zov {

Members::Members() : index_(std::make_shared<Index>()) {}

void Members::publish(const korvel::json::Value& remote_settings) const {
    korvel::json::Value phones = korvel::json::Value::array();
    if (const auto* list = korvel::json::find(remote_settings, "phones"); list != nullptr && list->is_array())
        phones = *list;
    // The list was copied before locking, so readers wait only for a move.
    std::unique_lock lock(index_->lock);
    index_->phones = std::move(phones);
}

korvel::json::Value Members::phones() const {
    std::shared_lock lock(index_->lock);
    return index_->phones;
}

}  // namespace zov
