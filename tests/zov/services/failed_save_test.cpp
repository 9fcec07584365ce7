// A store write whose save fails at any step of writing "zov.json" (made to fail there
// as the system would): the writer answers 500 "save <path>: <the system's words>" and
// keeps the store it had, in memory and on disk, on a daemon object without a server.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/whole_file_steps.h"
#include "zov/engine/control.h"
#include "zov/services/daemon.h"

namespace zov {
namespace {
namespace failed_save_test {

std::atomic<const char*> FAILING{nullptr};
std::atomic<int> FAILS_WITH{0};

int fail_step(const char* step) {
    const char* failing = FAILING.load();
    return failing != nullptr && std::strcmp(failing, step) == 0 ? FAILS_WITH.load() : 0;
}

NamedPreset user_preset(const std::string& id) {
    NamedPreset preset;
    preset.id = id;
    preset.name = id;
    return preset;
}

TEST(FailedSave, EveryStepThatFailsIsAnsweredWithTheSaveErrorAndTheOldStoreStays) {
    for (const testing::FailedStep& c : testing::kFailedSteps) {
        SCOPED_TRACE(c.step);
        testing::TempFolder folder;
        Daemon daemon(DaemonConfig{0, folder.path(), std::nullopt, std::nullopt});
        daemon.engine.control = std::make_unique<EngineControl>(daemon.plugins.list(), EngineControl::Links{});
        Store store = Store::fresh();
        store.presets = {user_preset("keeper"), user_preset("victim"), user_preset("other")};
        store.selected = "keeper";
        *daemon.store.lock() = store;
        const std::filesystem::path& file = daemon.store.state_file;
        // Two saves, so that the file and its backup both hold something of their own.
        ASSERT_FALSE(refused(daemon.delete_preset("other", std::nullopt)));
        ASSERT_FALSE(refused(daemon.delete_preset("victim", std::nullopt)));
        store = *daemon.store.lock();
        const std::string on_disk = testing::read_bytes(file);
        const std::string backup = testing::read_bytes(file.string() + ".bak");
        const std::uint64_t revision = store.revision;

        testing::whole_file_watcher.store(&fail_step);
        FAILS_WITH = c.error;
        FAILING = c.step;
        const Routed routed = daemon.delete_preset("keeper", std::nullopt);
        FAILING = nullptr;
        testing::whole_file_watcher.store(nullptr);

        ASSERT_TRUE(refused(routed));
        EXPECT_EQ(std::get<StatusText>(routed), (StatusText{500, "save " + file.string() + ": " + c.words}));
        const auto kept = daemon.store.lock();
        EXPECT_EQ(kept->revision, revision);
        EXPECT_EQ(kept->encode(), store.encode()) << "the store in memory changed";
        EXPECT_TRUE(testing::read_bytes(file) == on_disk) << "the file changed";
        const std::string now_backup = testing::read_bytes(file.string() + ".bak");
        EXPECT_TRUE(now_backup == backup || now_backup == on_disk) << "the backup is neither";
    }
}

}  // namespace failed_save_test
}  // namespace
}  // namespace zov
