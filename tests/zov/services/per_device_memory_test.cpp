// The per-device plugin remembers each selection for the current output in the
// selection's own write, its configuration lock taken before the store lock and let go
// before the plugins hear the selection (which would take it again).

#include <gtest/gtest.h>

#include <memory>

#include "korvel-host/builtin.h"
#include "korvel-host/load.h"
#include "tests/support/temp_folder.h"
#include "zov/engine/control.h"
#include "zov/services/daemon.h"
#include "zov/services/write_transaction.h"

namespace zov {
namespace {
namespace per_device_memory_test {

using korvel::json::parse;

// Runs selections through a real daemon on a temporary folder, with the built-in "per-device"
// plugin as its whole plugin list. Each test makes a selection by one of three routes (a plain
// update, a plugin's own actions, a draft save), then compares the plugin's entry in the store
// with the revision, which shows how many writes it took. The fixture starts with "speakers" as
// the current output and two different preset ids, and the tests change the output where they need
// another one.
class PerDeviceMemory : public ::testing::Test {
protected:
    PerDeviceMemory() : daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt}) {
        *daemon.store.lock() = Store::fresh();
        for (const korvel_host::Api* table : korvel_host::builtin_tables()) {
            PluginHandle plugin = korvel_host::builtin(*table);
            if (plugin->id() == "per-device") per_device = plugin;
        }
        daemon.plugins.replace({per_device});
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), EngineControl::Links{});
        *daemon.engine.current_output.lock() = "speakers";
        const Store& store = *daemon.store.lock();
        first = store.selected;
        // Must differ from `first`, or a selection would change nothing to see. If builtins[1] is
        // the selected one, builtins[2] is taken; otherwise builtins[1].
        second = store.builtins[1].id == first ? store.builtins[2].id : store.builtins[1].id;
    }
    // The id is captured by value because the returned change outlives the argument, and a draft
    // save runs its change more than once.
    static Change selecting(const std::string& id) {
        return Change{[id](Store& next) -> Routed {
                          next.selected = id;
                          return next.state();
                      },
                      false, nullptr};
    }
    // Null when the store has no entry for the plugin.
    json::Value remembered() {
        const Store& store = *daemon.store.lock();
        auto it = store.plugins.find("per-device");
        return it == store.plugins.end() ? json::Value() : it->second["presets"];
    }
    std::uint64_t revision() { return daemon.store.lock()->revision; }
    // What the plugin itself holds: it asks for its remembered preset when the output comes back.
    json::Value asks_on_return() {
        // Asks the instance directly, so the actions in its answer are only read, not followed,
        // and the revision stays as it was.
        auto answer = per_device->handle(parse(R"({"type":"device","device":"speakers"})"));
        return answer ? *answer.value : json::Value();
    }

    // Declared before the daemon, whose constructor takes its path; it is also destroyed after the
    // daemon.
    testing::TempFolder folder;
    Daemon daemon;
    PluginHandle per_device;
    std::string first, second;
};

TEST_F(PerDeviceMemory, ASelectionIsRememberedForTheOutputInTheSameWrite) {
    const std::uint64_t before = revision();
    ASSERT_FALSE(refused(daemon.update(selecting(second))));
    EXPECT_EQ(remembered(), (json::Value{{"speakers", second}}));
    // A separate write for the plugin's settings would give before + 2.
    EXPECT_EQ(revision(), before + 1) << "one write: the selection and what the plugin remembers";
    EXPECT_EQ(asks_on_return()["actions"][0]["preset"], second) << "the plugin was given what it remembers";
    const json::Value file = korvel::json::parse(testing::read_bytes(folder.path() / "zov.json"));
    EXPECT_EQ(file["selected"], second);
    EXPECT_EQ(file["plugins"]["per-device"]["presets"], (json::Value{{"speakers", second}}));

    ASSERT_FALSE(refused(daemon.update(selecting(second))));
    // Selecting what is already selected still counts as a write.
    EXPECT_EQ(revision(), before + 2);

    // Without a known output there is nothing to remember it for.
    daemon.engine.current_output.lock()->reset();
    ASSERT_FALSE(refused(daemon.update(selecting(first))));
    EXPECT_EQ(revision(), before + 3);
    // The selection is now `first`, yet the speakers keep `second`.
    EXPECT_EQ(remembered(), (json::Value{{"speakers", second}}));
}

TEST_F(PerDeviceMemory, APresetAPluginChoosesIsRememberedInTheWriteThatSelectsIt) {
    ASSERT_FALSE(refused(daemon.update(selecting(second))));
    *daemon.engine.current_output.lock() = "headphones";
    ASSERT_FALSE(refused(daemon.update(selecting(first))));
    // The plugin's choice for the speakers, followed while the headphones play.
    const std::vector<TellAction> choice = daemon.plugins.tell_one(per_device, parse(R"({"type":"device","device":"speakers"})"));
    ASSERT_FALSE(choice.empty());
    const std::uint64_t before = revision();
    ASSERT_TRUE(daemon.device_actions_at(choice, "headphones", 48000.0, std::nullopt, true));
    EXPECT_EQ(daemon.store.lock()->selected, second);
    // The choice was made for the speakers but followed on the headphones, so it is the
    // headphones' entry that goes from `first` to `second`.
    EXPECT_EQ(remembered(), (json::Value{{"headphones", second}, {"speakers", second}}));
    EXPECT_EQ(revision(), before + 1) << "one write: the selection and what the plugin remembers";
}

TEST_F(PerDeviceMemory, ADraftSaveRemembersUnderTheLockThenTellsTheSelectionAfterLettingItGo) {
    // Would never return if the selection were told with the lock still held.
    ASSERT_FALSE(refused(daemon.save(selecting(second), true)));
    EXPECT_EQ(remembered(), (json::Value{{"speakers", second}}));
    EXPECT_EQ(daemon.now_playing.selection_hold.lock()->count, 1u);
    // Needs the same locks again, so it also shows that the save let go of them.
    ASSERT_FALSE(refused(daemon.update(selecting(first))));
    EXPECT_EQ(remembered(), (json::Value{{"speakers", first}}));
}

TEST_F(PerDeviceMemory, ADraftSaveRefusedAfterItsTrialGivesTheHoldBack) {
    int runs = 0;
    Change flaky{[&](Store& next) -> Routed {
                     // The first run is the trial and passes; the second is refused, after the
                     // selection was already held.
                     if (++runs > 1) return StatusText{409, "changed meanwhile"};
                     next.selected = second;
                     return next.state();
                 },
                 false, nullptr};
    const std::uint64_t before = revision();
    Routed outcome = daemon.save(flaky, true);
    ASSERT_TRUE(refused(outcome));
    EXPECT_EQ(std::get<StatusText>(outcome).status, 409);
    EXPECT_EQ(revision(), before);
    const auto hold = daemon.now_playing.selection_hold.lock();
    // Holding and giving back each add one: a save that goes through ends at 1, while 0 here would
    // mean the refusal came before the hold.
    EXPECT_EQ(hold->count, 2u) << "held, then given back";
    EXPECT_FALSE(hold->held.has_value()) << "nothing was held before this save";
}

}  // namespace per_device_memory_test
}  // namespace
}  // namespace zov
