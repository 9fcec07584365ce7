// What phones see of the store.

#include <gtest/gtest.h>

#include "zov/store/seen_store.h"

namespace zov {
namespace {
namespace seen_store_test {

TEST(SeenStore, PhonesNeverSeeTheDraft) {
    Store store = Store::fresh();
    // Without a draft there is nothing to hide, so phone and app both get the store itself.
    EXPECT_TRUE(SeenStore(store, true).is_store());
    EXPECT_TRUE(SeenStore(store, false).is_store());
    store.draft = store.presets[0];
    SeenStore phone(store, true);
    // Hiding the draft takes a separate view, so is_store() turns false and the store is left
    // unchanged.
    EXPECT_FALSE(phone->draft);
    EXPECT_FALSE(phone.is_store());
    SeenStore app(store, false);
    EXPECT_TRUE(app->draft);
    EXPECT_TRUE(store.draft) << "the store itself keeps its draft";
}

}  // namespace seen_store_test
}  // namespace
}  // namespace zov
