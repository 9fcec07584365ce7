#pragma once
// The store as a caller sees it: phones never see the application's unsaved draft.

#include <optional>

#include "zov/store/store.h"

namespace zov {

class SeenStore {
public:
    SeenStore(const Store& store, bool from_phone);
    const Store& operator*() const { return copy_ ? *copy_ : *store_; }
    const Store* operator->() const { return &**this; }
    // True when the view is the store itself, not a copy.
    bool is_store() const { return !copy_; }

private:
    const Store* store_;
    std::optional<Store> copy_;
};

}  // namespace zov
