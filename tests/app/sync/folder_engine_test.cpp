// The folder engine's events as the coordinator receives them: account changes follow
// their kind, another folder put at the shared folder's path is another account's, and an
// engine whose ledger did not read (no coordinator) does nothing at all, and a change on
// its way to the folder stays in the saved state until the folder answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "app/runtime/virtual_executor.h"
#include "app/sync/folder_sync.h"
#include "app/sync/folder_thread.h"
#include "app/sync/key_file.h"
#include "app/sync/ledger_files.h"
#include "app/sync/ledger_journal.h"
#include "base/json.h"
#include "platform/records/record_folder.h"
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
    // The engine's first look finds no folder (none is made here) and says the account is
    // unavailable: it ends before the changes below, so that each is the last word on it.
    fetched(*engine, 1);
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

// The engine's saved state as an earlier version kept it, every record's tag in one text,
// still reads: the records it had taken are not fetched again, and the next state keeps
// each tag apart, as the ledger's records (a sent record then writes its tag alone). Read
// back from that form, the tags are there too; a state that lost them fetches the records
// again (here: the daemon does not answer, so their writes wait in the ledger).
TEST_F(FolderEngine, AStateWithEveryTagInItsTextReadsAndTheNextKeepsEachTagApart) {
    namespace records = korvel::platform::records;
    const auto shared = dir.path / "shared";
    std::filesystem::create_directories(shared);
    records::RecordFolder folder(shared);
    ASSERT_FALSE(folder.save_zone("korvel-u1"));
    SyncLedger ledger;
    korvel::json::Value seen = korvel::json::Value::object();
    std::map<std::string, std::string> expected;
    for (const std::string id : {"a", "b"}) {
        Preset p;
        p.id = id;
        p.name = "Preset " + id;
        p.bands = {Band{0, false, 1000, -3, 1, std::nullopt, std::nullopt}};
        auto saved = folder.save("korvel-u1", {"preset-" + id, "Preset", SyncLedger::json(p), 20.0, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<records::CloudRecord>(saved));
        const std::string tag = *std::get<records::CloudRecord>(saved).tag;
        seen["preset-" + id] = korvel::json::Value{tag, "Preset"};
        expected["preset-" + id] = "Preset " + tag;
        ledger.presets[id] = {SyncLedger::json(p), SyncLedger::comparisonKey(p), 10.0, tag};
    }
    ledger.fetchedOnce = true;
    ledger.engine = korvel::json::write(korvel::json::Value{{"seen", seen}, {"pending", korvel::json::Value::array()}});
    ASSERT_FALSE(writeLedgerFile(dir.path / "ledger.sync.json", ledger));
    KeyFile keys = KeyFile::fresh();
    keys.phase = KeyFile::Phase::done;
    ASSERT_FALSE(writeKeyFile(dir.path / "ledger.keys.json", keys));

    const auto run = [&] {
        auto engine = start();
        auto core = engine->coordinator();
        EXPECT_TRUE(core);
        if (!core) return std::optional<std::vector<SyncLedger::Pending>>();
        fetched(*engine, 2);
        auto waiting = core->ledger().waiting;
        engine->stop();
        LedgerFiles::flush();
        return waiting;
    };
    EXPECT_FALSE(run()) << "nothing fetched again";
    auto stored = readJournaledLedger(dir.path / "ledger.sync.json");
    ASSERT_TRUE(std::holds_alternative<SyncLedger>(stored));
    EXPECT_EQ(std::get<SyncLedger>(stored).records.values(), expected);
    ASSERT_TRUE(std::get<SyncLedger>(stored).engine);
    EXPECT_FALSE(korvel::json::parse(*std::get<SyncLedger>(stored).engine).contains("seen"));
    EXPECT_EQ(std::get<SyncLedger>(stored).presets, ledger.presets);

    EXPECT_FALSE(run()) << "the tags read back from the new form";
    // The check itself: the same ledger without the tags fetches both records again.
    auto lost = std::get<SyncLedger>(readJournaledLedger(dir.path / "ledger.sync.json"));
    lost.records.clear();
    ASSERT_FALSE(writeLedgerFile(dir.path / "ledger.sync.json", lost));
    std::filesystem::remove(journalOf(dir.path / "ledger.sync.json"));
    const auto waiting = run();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->size(), 2u);
}

// Two computers that make the shared folder's id at the same moment end with one id,
// carried over the other's: the folder still holds every record this computer saw, so
// the sync goes on with the new id and no start over. A new id over a folder that lacks
// a record seen here is another folder, and the sync starts over.
TEST_F(FolderEngine, AnIdCarriedOverOursGoesOnWhileTheFolderHoldsEveryRecordSeenHere) {
    namespace records = korvel::platform::records;
    const auto shared = dir.path / "shared";
    std::filesystem::create_directories(shared);
    auto engine = start();
    auto core = engine->coordinator();
    ASSERT_TRUE(core);
    fetched(*engine, 3);
    ASSERT_TRUE(std::filesystem::exists(shared / ".korvel-folder"));
    records::RecordFolder other(shared);
    auto saved = other.save("korvel-u1", {"preset-x", "Preset", "{}", 20.0, std::nullopt});
    ASSERT_TRUE(std::holds_alternative<records::CloudRecord>(saved));
    ASSERT_TRUE(main.runUntil([&] {
        if (!core->ledger().records.contains("preset-x")) main.advance(std::chrono::seconds(5));
        return core->ledger().records.contains("preset-x");
    }, std::chrono::seconds(30)));
    const std::string goesOn = "korvel: the sync folder " + shared.string() +
                               " has a new id and still holds every record seen here; syncing goes on with it";
    const std::string startsOver = "korvel: another folder is at the sync folder " + shared.string() + "; syncing with it from the start";
    const auto carried = [&](const std::string& id) {
        std::ofstream(shared / ".korvel-folder", std::ios::trunc) << id << "\n";
        fetched(*engine, engine->fetches() + 2);
    };
    carried(std::string(32, 'a'));
    EXPECT_EQ(core->generation, 0) << "no start over";
    EXPECT_EQ(told(goesOn), 1);
    EXPECT_EQ(told(startsOver), 0);
    EXPECT_NE(engine->state().find(std::string(32, 'a')), std::string::npos) << "the new id is kept with the state";
    carried(std::string(32, 'a'));
    EXPECT_EQ(told(goesOn), 1) << "the same id again is the same folder";

    ASSERT_FALSE(other.remove("korvel-u1", "preset-x", *std::get<records::CloudRecord>(saved).tag));
    carried(std::string(32, 'b'));
    EXPECT_EQ(core->generation, 1);
    EXPECT_EQ(told(startsOver), 1);
    engine->stop();
}

// Once the zone was read whole, a fetch after another computer's edit, removal and new
// record reads what its change watch named and lists nothing (the zone's access time, which
// a listing moves, stays where it was set); the tags the engine keeps are those a whole
// look by another instance reads.
TEST_F(FolderEngine, AFetchAfterAChangeListsNothingAndKeepsTheTagsAWholeLookReads) {
    namespace records = korvel::platform::records;
    namespace fs = std::filesystem;
    const auto shared = dir.path / "shared";
    const auto zone = shared / "korvel-u1";
    fs::create_directories(shared);
    records::RecordFolder other(shared);
    ASSERT_FALSE(other.save_zone("korvel-u1"));
    std::map<std::string, std::string> tags;
    for (int n = 0; n < 30; ++n) {
        auto saved = other.save("korvel-u1", {"preset-p" + std::to_string(n), "Preset", "{}", 20.0, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<records::CloudRecord>(saved));
        tags["preset-p" + std::to_string(n)] = *std::get<records::CloudRecord>(saved).tag;
    }
    const auto setAccessedLongAgo = [&] {
        struct stat info {};
        ASSERT_EQ(::stat(zone.c_str(), &info), 0);
        const struct timespec times[2] = {{1, 0}, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, zone.c_str(), times, 0), 0);
    };
    const auto accessed = [&] {
        struct stat info {};
        return ::stat(zone.c_str(), &info) == 0 ? std::int64_t(info.st_atim.tv_sec) : -1;
    };
    // What a listing does to the access time here (nothing, on a file system mounted
    // without them: then the listing is not checked).
    setAccessedLongAgo();
    for (const auto& entry : fs::directory_iterator(zone)) (void)entry;
    const bool listingTells = accessed() != 1;

    auto engine = start();
    auto core = engine->coordinator();
    ASSERT_TRUE(core);
    const auto holds = [&](const std::function<bool()>& done) {
        return main.runUntil([&] {
            if (!done()) main.advance(std::chrono::seconds(5));
            return done();
        }, std::chrono::seconds(30));
    };
    ASSERT_TRUE(holds([&] { return core->ledger().records.size() == 30; }));
    fetched(*engine, engine->fetches() + 1);

    auto edited = other.save("korvel-u1", {"preset-p1", "Preset", "{\"edited\":true}", 30.0, tags["preset-p1"]});
    ASSERT_TRUE(std::holds_alternative<records::CloudRecord>(edited));
    ASSERT_FALSE(other.remove("korvel-u1", "preset-p2"));
    ASSERT_TRUE(std::holds_alternative<records::CloudRecord>(other.save("korvel-u1", {"preset-new one", "Preset", "{}", 30.0, std::nullopt})));
    setAccessedLongAgo();
    const std::string editedTag = "Preset " + *std::get<records::CloudRecord>(edited).tag;
    ASSERT_TRUE(holds([&] {
        const auto& kept = core->ledger().records;
        return kept.contains("preset-new one") && !kept.contains("preset-p2") && kept.contains("preset-p1") &&
               kept.at("preset-p1") == editedTag;
    }));
    if (listingTells) {
        EXPECT_EQ(accessed(), 1) << "the zone was listed";
    }
    engine->stop();

    records::RecordFolder fresh(shared);
    auto whole = fresh.fetch("korvel-u1", {});
    ASSERT_TRUE(std::holds_alternative<records::RecordFolder::Changes>(whole));
    std::map<std::string, std::string> expected;
    for (const auto& [name, tagType] : std::get<records::RecordFolder::Changes>(whole).seen) expected[name] = tagType.second + " " + tagType.first;
    EXPECT_EQ(core->ledger().records.values(), expected);
}
