// The folder engine's events as the coordinator receives them: account changes follow
// their kind, another folder put at the shared folder's path is another account's, and an
// engine whose ledger did not read (no coordinator) does nothing at all, and a change on
// its way to the folder stays in the saved state until the folder answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "app/runtime/virtual_executor.h"
#include "app/sync/folder_sync.h"
#include "app/sync/folder_thread.h"
#include "app/sync/ledger_files.h"
#include "tests/app/daemon_fakes.h"
#include "tests/app/run_task.h"

using namespace korvel::app;
using namespace korvel::app::testing;

namespace {

struct FolderEngine : ::testing::Test {
    VirtualExecutor main;
    Scratch dir{"folder-engine"};
    std::vector<std::string> log;

    std::shared_ptr<FolderSync> start() {
        FolderSync::Setup setup;
        setup.user = "u1";
        setup.records = dir.path / "shared";
        setup.ledger = dir.path / "ledger.sync.json";
        setup.keyFile = dir.path / "ledger.keys.json";
        setup.zone = "korvel-u1";
        setup.client.base = QUrl("http://127.0.0.1:9");  // nothing answers
        setup.main = &main;
        setup.now = [] { return 1000.0; };
        setup.log = [this](const std::string& line) { log.push_back(line); };
        return FolderSync::start(std::move(setup));
    }
    void TearDown() override { LedgerFiles::flush(); }
    // Until the engine ended `n` fetches, each poll's wait passed at once.
    void fetched(FolderSync& engine, std::int64_t n) {
        while (engine.fetches() < n)
            if (!main.runUntil([&] { return engine.fetches() >= n; }, std::chrono::milliseconds(200))) main.advance(std::chrono::seconds(5));
    }
    std::int64_t told(const std::string& line) const { return std::count(log.begin(), log.end(), line); }
};

}  // namespace

TEST_F(FolderEngine, AccountChangesFollowTheirKind) {
    auto engine = start();
    auto core = engine->coordinator();
    ASSERT_TRUE(core);
    using Kind = SyncEvent::AccountChange::Kind;
    struct Row {
        Kind kind;
        std::int64_t generation;
        bool available;
    };
    // A sign-in only makes the account available; a sign-out starts over, then makes it
    // unavailable; a switch starts over and keeps it available.
    for (const Row& row : std::vector<Row>{{Kind::signOut, 1, false}, {Kind::signIn, 1, true}, {Kind::switchAccounts, 2, true}}) {
        korvel::app::testing::run(main, engine->handleEvent({SyncEvent::AccountChange{row.kind}}));
        EXPECT_EQ(core->generation, row.generation);
        EXPECT_EQ(core->accountAvailable, row.available);
    }
    EXPECT_EQ(core->file().phase, KeyFile::Phase::fetching);
    engine->stop();
}

TEST_F(FolderEngine, AnUnreadableLedgerLeavesAnEngineThatDoesNothing) {
    std::ofstream(dir.path / "ledger.sync.json") << "not a ledger";
    auto engine = start();
    EXPECT_FALSE(engine->coordinator());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("korvel: reading the sync ledger (sync is off for this account): ")) << log[0];
    engine->save({"preset-a"});
    korvel::app::testing::run(main, engine->handleEvent({SyncEvent::AccountChange{SyncEvent::AccountChange::Kind::signOut}}));
    EXPECT_TRUE(engine->pending().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "ledger.keys.json"));
    std::ifstream in(dir.path / "ledger.sync.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a ledger") << "the file is left as it was";
}

TEST_F(FolderEngine, AnotherFolderAtTheSharedFoldersPathStartsTheSyncOverAsAnotherAccount) {
    std::filesystem::create_directories(dir.path / "shared");
    auto engine = start();
    auto core = engine->coordinator();
    ASSERT_TRUE(core);
    const auto fetched = [&](std::int64_t n) { this->fetched(*engine, n); };
    // Looked at again and again, the same folder is the same account.
    fetched(3);
    EXPECT_EQ(core->generation, 0);
    EXPECT_TRUE(core->accountAvailable);
    // The sync service puts a new folder where the old one was (the old one kept aside).
    std::filesystem::rename(dir.path / "shared", dir.path / "shared.old");
    std::filesystem::create_directories(dir.path / "shared");
    fetched(engine->fetches() + 2);
    EXPECT_EQ(core->generation, 1);
    EXPECT_TRUE(core->accountAvailable);
    EXPECT_EQ(core->file().phase, KeyFile::Phase::fetching);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "korvel: another folder is at the sync folder " + (dir.path / "shared").string() +
                             "; syncing with it from the start"),
              1);
    // The new folder gets the account's zone made again.
    EXPECT_TRUE(main.runUntil([&] { return std::filesystem::is_directory(dir.path / "shared" / "korvel-u1"); }));
    engine->stop();
}

// What the engine hands the folder leaves its queue at once, but the state the ledger keeps
// holds it until the folder answered: a program killed in between sends it again at its
// next start, where a state without it would leave the record unsent for good.
TEST_F(FolderEngine, AChangeOnItsWayStaysInTheSavedStateUntilTheFolderAnswers) {
    std::filesystem::create_directories(dir.path / "shared");
    // The folder's thread is held busy, so what is handed to it waits there.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    folderThread().post([released] { released.wait(); });
    auto engine = start();  // a fresh ledger: the zone is the first change to make
    ASSERT_TRUE(engine->coordinator());
    const auto zoneWaits = [&] {
        const korvel::json::Value state = korvel::json::Value::parse(engine->state());
        for (const auto& change : state["pending"])
            if (change["kind"] == "zone") return true;
        return false;
    };
    const bool handed = main.runUntil([&] { return engine->pending().empty(); });
    const bool kept = zoneWaits();
    const std::string state = engine->state();
    release.set_value();
    ASSERT_TRUE(handed);
    EXPECT_TRUE(kept) << state;
    EXPECT_TRUE(main.runUntil([&] { return std::filesystem::is_directory(dir.path / "shared" / "korvel-u1") && !zoneWaits(); }))
        << engine->state();
    engine->stop();
}

// The folder's identity goes with the saved state: another folder put at the shared
// folder's path while korvel was off is told at the next start, and the sync starts over
// with it as another account's; the same folder found again goes on where it was.
TEST_F(FolderEngine, AFolderPutInTheSharedFoldersPlaceWhileKorvelWasOffIsToldAtTheNextStart) {
    std::filesystem::create_directories(dir.path / "shared");
    const std::string replaced =
        "korvel: another folder is at the sync folder " + (dir.path / "shared").string() + "; syncing with it from the start";
    const auto run = [&](std::int64_t expectedGeneration) {
        auto engine = start();
        auto core = engine->coordinator();
        ASSERT_TRUE(core);
        fetched(*engine, 2);
        EXPECT_EQ(core->generation, expectedGeneration);
        EXPECT_TRUE(main.runUntil([&] { return std::filesystem::is_directory(dir.path / "shared" / "korvel-u1"); }));
        engine->stop();
        LedgerFiles::flush();
    };
    run(0);
    run(0);  // the same folder again
    EXPECT_EQ(told(replaced), 0);
    std::filesystem::rename(dir.path / "shared", dir.path / "shared.old");
    std::filesystem::create_directories(dir.path / "shared");
    run(1);
    EXPECT_EQ(told(replaced), 1);
    run(0);  // the new folder is the one known from now on
    EXPECT_EQ(told(replaced), 1);
    // The folder's identity stays with it: the folder moved back in place is the first
    // one, another account's again.
    std::filesystem::rename(dir.path / "shared", dir.path / "shared.new");
    std::filesystem::rename(dir.path / "shared.old", dir.path / "shared");
    run(1);
    EXPECT_EQ(told(replaced), 2);
}
