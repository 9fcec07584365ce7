/*
 * Copies the store only for a phone while a draft exists.
 */
#include "zov/store/seen_store.h"

namespace zov {

SeenStore::SeenStore(const Store& store, bool from_phone) : store_(&store) {
    if (from_phone && store.draft) {
        copy_.emplace(store);
        copy_->draft.reset();
    }
}

}  // namespace zov
