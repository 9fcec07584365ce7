// The cloud sync alone, over a fake of what the domains share and the windows it colours:
// the sync folder kept only when absolute, the status following the attached key sync and
// its account, the coordinator before retired, an unreadable snapshot said once and nothing
// taken until the next connection, and where direct writes landed kept for the adoption.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/sync_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/support/defaults.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using korvel::app::testing::FakeStoreShared;

namespace {

struct Coordinator : SyncCoordinator {
    int retired = 0;
    void retire() override { ++retired; }
};

struct SyncAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    MemoryDefaults defaults;
    WindowsDomain windows{shared, {}};
    SyncDomain sync{shared, windows, {}};
    int follows = 0;

    void SetUp() override {
        shared.defaults = &defaults;
        sync.followCloud = [this] { ++follows; };
    }
};

}  // namespace

TEST_F(SyncAlone, TheFolderIsKeptOnlyWhenAbsoluteAndReadBack) {
    sync.setSyncFolder("Sync");  // relative: refused
    EXPECT_FALSE(sync.syncFolder().peek());
    EXPECT_EQ(follows, 0);
    sync.setSyncFolder("/home/ann/Sync");
    EXPECT_EQ(sync.syncFolder().peek(), "/home/ann/Sync");
    EXPECT_EQ(defaults.text("syncFolder"), "/home/ann/Sync");
    EXPECT_EQ(follows, 1);
    SyncDomain again{shared, windows, {}};
    again.readDefaults();
    EXPECT_EQ(again.syncFolder().peek(), "/home/ann/Sync");
    sync.syncOff();
    EXPECT_FALSE(sync.syncFolder().peek());
    EXPECT_EQ(follows, 2);
}

TEST_F(SyncAlone, TheStatusFollowsTheKeySyncAndItsAccountAndTheOneBeforeIsRetired) {
    EXPECT_EQ(sync.syncStatus().peek(), SyncStatus::off);
    auto first = std::make_shared<Coordinator>();
    sync.attach(first);
    EXPECT_EQ(sync.keySync(), first);
    EXPECT_EQ(sync.syncStatus().peek(), SyncStatus::noAccount);
    first->accountAvailable = true;
    first->statusChanged();  // the key sync tells of its account
    EXPECT_EQ(sync.syncStatus().peek(), SyncStatus::syncing);
    auto second = std::make_shared<Coordinator>();
    sync.attach(second);
    EXPECT_EQ(first->retired, 1);
    EXPECT_FALSE(first->statusChanged) << "the retired one reaches the store no more";
    sync.attach(nullptr);
    EXPECT_EQ(second->retired, 1);
    EXPECT_EQ(sync.syncStatus().peek(), SyncStatus::off);
}

TEST_F(SyncAlone, AnUnreadableSnapshotIsSaidOnceAndNothingIsTakenUntilTheNextConnection) {
    auto keys = std::make_shared<Coordinator>();
    keys->keys = std::make_shared<SyncKeyApplier>();
    sync.attach(keys);
    sync.followSync("{");
    sync.followSync("{");
    EXPECT_TRUE(sync.syncInvalid());
    EXPECT_FALSE(sync.syncSnapshot());
    EXPECT_EQ(shared.logged, (std::vector<std::string>{"korvel: zov's sync snapshot isn't valid; synced settings and "
                                                       "assignments wait for the next connection"}));
    sync.connectionStarted();
    EXPECT_FALSE(sync.syncInvalid());
    EXPECT_TRUE(sync.syncInitial());
}

TEST_F(SyncAlone, WhereDirectWritesLandedIsKeptUntilTheNextConnection) {
    sync.legacyLanded(7);
    sync.legacyLanded(5);
    EXPECT_EQ(sync.legacyCommitted(), 7);
    EXPECT_FALSE(sync.legacyUnknown());
    sync.legacyLanded(std::nullopt);  // a failure: where is not known
    EXPECT_TRUE(sync.legacyUnknown());
    sync.connectionStarted();
    EXPECT_FALSE(sync.legacyCommitted());
    EXPECT_FALSE(sync.legacyUnknown());
}
