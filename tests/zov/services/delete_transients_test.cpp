// What a preset deletion does to the store's transient members, which no file holds:
// the compare preset and the Sweep Tune preview, on a daemon object without a server.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/services/daemon.h"
#include "zov/store/sweep_preview.h"

namespace zov {
namespace {
namespace delete_transients_test {

NamedPreset user_preset(const std::string& id) {
    NamedPreset preset;
    preset.id = id;
    preset.name = id;
    return preset;
}

// Each test starts with "victim" selected out of three presets and a preview for the current
// output "dac". No comparison runs until compare() sets one up.
class DeleteTransients : public ::testing::Test {
protected:
    DeleteTransients() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        Store store = Store::fresh();
        store.presets = {user_preset("keeper"), user_preset("victim"), user_preset("other")};
        store.selected = "victim";
        auto preview = std::make_shared<sweep_tune::Preview>();
        preview->uid = "dac";
        store.preview = preview;
        *daemon.store.lock() = std::move(store);
        *daemon.engine.current_output.lock() = "dac";
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), EngineControl::Links{});
    }
    void compare(const std::string& id) {
        auto store = daemon.store.lock();
        store->selected = id;
        NamedPreset stand_in = user_preset(id);
        stand_in.name = "being compared";
        store->stand_in = stand_in;
    }

    // Must stay declared before daemon: members are built in this order, and the daemon's config
    // reads folder.path(). On the way out the daemon is destroyed first, while the folder object
    // still exists.
    testing::TempFolder folder;
    Daemon daemon;
};

TEST_F(DeleteTransients, DeletingTheComparedPresetReleasesTheComparisonAndDropsThePreview) {
    compare("victim");
    // Taken before the deletion so the last check can demand exactly one step of the stop epoch.
    const std::uint64_t epoch = daemon.engine.stop_epoch.load();
    ASSERT_FALSE(refused(daemon.delete_preset("victim", std::nullopt)));
    auto store = daemon.store.lock();
    EXPECT_EQ(store->selected, "keeper");
    EXPECT_FALSE(store->stand_in);
    EXPECT_FALSE(store->preview);
    EXPECT_EQ(daemon.engine.stop_epoch.load(), epoch + 1);
}

TEST_F(DeleteTransients, DeletingAnotherPresetKeepsTheComparisonButNotThePreview) {
    compare("keeper");
    ASSERT_FALSE(refused(daemon.delete_preset("other", std::nullopt)));
    auto store = daemon.store.lock();
    ASSERT_TRUE(store->stand_in);
    EXPECT_EQ(store->stand_in->name, "being compared");
    // Any change of the user's presets leaves a tuning preview stale.
    EXPECT_FALSE(store->preview);
}

TEST_F(DeleteTransients, ARefusedDeletionKeepsBoth) {
    compare("victim");
    const std::uint64_t epoch = daemon.engine.stop_epoch.load();
    const std::uint64_t revision = daemon.store.lock()->revision;
    // Passing a revision makes the deletion conditional: one behind the store's is refused,
    // whereas the nullopt in the other tests asks for no match. A refusal must leave revision and
    // stop epoch untouched as well.
    EXPECT_TRUE(refused(daemon.delete_preset("victim", revision - 1)));
    auto store = daemon.store.lock();
    EXPECT_TRUE(store->stand_in);
    EXPECT_TRUE(store->preview);
    EXPECT_EQ(store->revision, revision);
    EXPECT_EQ(daemon.engine.stop_epoch.load(), epoch);
}

}  // namespace delete_transients_test
}  // namespace
}  // namespace zov
