// The sync coordinator over a recording engine and ledger writers that can be made to
// fail: the engine state reaches the preset ledger only after the key file that matches it
// was written, failed preset saves are settled by kind, the first full fetch from scratch
// queues what the folder misses, and a sent batch ends the seeded phase.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/sync/ledger_coordinator.h"
#include "tests/app/run_task.h"

using namespace korvel::app;

namespace {

// Every request of the coordinator, as "save a,b", "delete a" or "zone".
struct RecordingEngine final : SyncEngine {
    std::vector<std::string> calls;
    static std::string joined(const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
        return out;
    }
    void save(const std::vector<std::string>& names) override { calls.push_back("save " + joined(names)); }
    void remove(const std::vector<std::string>& names) override { calls.push_back("delete " + joined(names)); }
    void saveZone() override { calls.push_back("zone"); }
};

struct Coordinator : ::testing::Test {
    VirtualExecutor main;
    RecordingEngine engine;
    bool keysFail = false;
    std::vector<KeyFile::Phase> keysWritten;
    std::vector<std::function<void()>> keysLanding;  // key file writes under way
    // Lets every key file write under way land, and what follows each run.
    void land() {
        while (!keysLanding.empty()) {
            auto landing = std::move(keysLanding);
            keysLanding.clear();
            for (auto& write : landing) write();
            main.runUntilIdle();
        }
    }
    std::vector<std::optional<std::string>> statesWritten;  // the engine state of each preset ledger written
    std::vector<std::string> log;

    std::shared_ptr<LedgerCoordinator> make(SyncLedger ledger, std::optional<KeyFile> file = std::nullopt) {
        LedgerCoordinator::Setup setup;
        setup.client.base = QUrl("http://127.0.0.1:9");  // nothing answers
        setup.main = &main;
        setup.now = [] { return 1000.0; };
        setup.log = [this](const std::string& line) { log.push_back(line); };
        // Each write lands when the test lets it (`land`), as one on the ledgers' thread does.
        setup.files.keys = [this](KeyFile f, std::function<void(std::optional<std::string>)> done) {
            keysLanding.push_back([this, f = std::move(f), done = std::move(done)] {
                if (keysFail) return done("no room left on the disk");
                keysWritten.push_back(f.phase);
                done(std::nullopt);
            });
        };
        setup.files.legacy = [this](LedgerChange change, std::function<void(std::optional<std::string>)> done) {
            statesWritten.push_back(change.members.engine);
            done(std::nullopt);
        };
        auto made = LedgerCoordinator::make(std::move(ledger), std::move(file), std::move(setup));
        made->engine = &engine;
        return made;
    }
    static SyncLedger withPreset(const std::string& id, double modified, std::optional<std::string> system) {
        SyncLedger ledger;
        ledger.presets[id] = {"{}", "{}", modified, std::move(system)};
        return ledger;
    }
    static KeyFile inPhase(KeyFile::Phase phase) {
        KeyFile file = KeyFile::fresh();
        file.phase = phase;
        return file;
    }
};

}  // namespace

TEST_F(Coordinator, TheEngineStateIsCommittedOnlyOnceTheKeyFileIsWrittenAndTheApplierWaitsForIt) {
    SyncLedger ledger;
    ledger.engine = "state 1";
    auto c = make(ledger, inPhase(KeyFile::Phase::done));
    EXPECT_FALSE(c->fromScratch);
    EXPECT_EQ(c->latest, "state 1");
    EXPECT_EQ(c->committed, "state 1");

    // While the key file's write is under way, the state taken meanwhile and anything bound
    // for the daemon wait for it.
    c->latest = "state 2";
    c->save();
    bool stored = false;
    spawn(main, [](std::shared_ptr<LedgerCoordinator> c, bool& stored) -> Task<void> {
        co_await c->keysStored();
        stored = true;
    }(c, stored));
    main.runUntilIdle();
    EXPECT_EQ(c->committed, "state 1");
    EXPECT_FALSE(stored);
    ASSERT_EQ(keysLanding.size(), 1u) << "one write at a time";
    land();
    EXPECT_TRUE(stored);
    EXPECT_EQ(c->committed, "state 2");
    EXPECT_EQ(statesWritten.back(), "state 2");

    // The key file changes and its writes fail: nothing is committed or sent meanwhile, and
    // the preset ledger is not written again for nothing.
    keysFail = true;
    c->applier().win({KeyWrite::coloursOf("one"), {false, 5, c->file().writer, 1}, KeyLedger::Origin::local});
    const auto written = statesWritten.size();
    c->latest = "state 3";
    c->save();
    land();
    EXPECT_TRUE(c->applier().held) << "nothing reaches the daemon that the key file does not hold";
    c->latest = "state 4";
    c->save();
    land();
    EXPECT_EQ(c->committed, "state 2");
    EXPECT_EQ(statesWritten.size(), written);

    keysFail = false;
    c->save();
    land();
    EXPECT_EQ(c->committed, "state 4");
    EXPECT_EQ(statesWritten.back(), "state 4");
    EXPECT_FALSE(c->applier().held);
    EXPECT_EQ(log, (std::vector<std::string>{"korvel: saving the sync key ledger: no room left on the disk",
                                             "korvel: saving the sync key ledger: working again"}));
}

TEST_F(Coordinator, AFailedPresetSaveIsSettledByItsKind) {
    using Kind = SyncSaveFailure::Kind;
    const SyncRecord ours{"preset-a", "Preset", "{}", 100.0, "tag-1"};
    struct Row {
        const char* what;
        SyncSaveFailure failure;
        std::vector<std::string> calls;
        std::optional<std::string> system;  // the entry's afterwards
    };
    const SyncRecord sameTime{"preset-a", "Preset", "{\"x\":1}", 100.0, "tag-2"};
    const SyncRecord untimed{"preset-a", "Preset", "{\"x\":1}", std::nullopt, "tag-3"};
    const std::vector<Row> rows = {
        {"changed, the server's as old as ours", {Kind::changed, sameTime}, {"save preset-a"}, "tag-2"},
        {"changed, the server's with no time", {Kind::changed, untimed}, {"save preset-a"}, "tag-3"},
        {"changed with no record", {Kind::changed, std::nullopt}, {}, "tag-1"},
        {"zone not found", {Kind::zoneNotFound, std::nullopt}, {"zone", "save preset-a"}, "tag-1"},
        {"unknown item", {Kind::unknownItem, std::nullopt}, {"save preset-a"}, std::nullopt},
        {"other", {Kind::other, std::nullopt}, {}, "tag-1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine.calls.clear();
        auto c = make(withPreset("a", 100, "tag-1"), inPhase(KeyFile::Phase::done));
        korvel::app::testing::run(main, c->sent({}, {FailedSave{ours, row.failure}}));
        EXPECT_EQ(engine.calls, row.calls);
        EXPECT_EQ(c->ledger().presets.at("a").system, row.system);
    }
}

TEST_F(Coordinator, TheFirstFullFetchFromScratchQueuesWhatTheFolderMissesOnce) {
    SyncLedger ledger;
    ledger.presets["a"] = {"{}", "{}", 100, std::nullopt};  // the folder holds this version
    ledger.presets["b"] = {"{}", "{}", 200, std::nullopt};  // the folder holds an older one
    ledger.presets["c"] = {"{}", "{}", 50, std::nullopt};   // the folder never held it
    ledger.deleted = std::map<std::string, double>{{"d", 300}, {"e", 100}, {"f", 10}};
    auto c = make(ledger);  // no key file: from scratch
    ASSERT_TRUE(c->fromScratch);
    // Bodies that are no preset: nothing of them reaches the daemon.
    korvel::app::testing::run(main, c->fetched({{"preset-a", "Preset", "{}", 100.0, "t"},
                                   {"preset-b", "Preset", "{}", 150.0, "t"},
                                   {"preset-d", "Preset", "{}", 300.0, "t"},
                                   {"preset-e", "Preset", "{}", 200.0, "t"}},
                                  {}));
    EXPECT_EQ(c->seen().size(), 4u);
    engine.calls.clear();
    c->fetchEnded(true);
    land();
    // d was deleted here no earlier than the folder's version; e's was changed after its
    // deletion; f was never in the folder.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"save preset-b,preset-c", "delete preset-d"}));
    EXPECT_TRUE(c->seen().empty());
    EXPECT_EQ(c->file().phase, KeyFile::Phase::fetched) << "no daemon snapshot yet: the import waits";
    EXPECT_EQ(keysWritten.back(), KeyFile::Phase::fetched);

    engine.calls.clear();
    c->fetchEnded(true);
    EXPECT_TRUE(engine.calls.empty()) << "the requeue runs once";
}

TEST_F(Coordinator, AFetchCutShortOrFailedEndsNoPhase) {
    auto c = make(SyncLedger{});
    c->incomplete = true;
    c->fetchEnded(true);
    EXPECT_FALSE(c->incomplete);
    EXPECT_EQ(c->file().phase, KeyFile::Phase::fetching);
    c->fetchEnded(false);
    EXPECT_EQ(c->file().phase, KeyFile::Phase::fetching);
    EXPECT_FALSE(c->ledger().fetchedOnce);
    EXPECT_TRUE(keysWritten.empty()) << "nothing is saved";
}

TEST_F(Coordinator, ASentBatchEndsTheSeededPhaseOnlyThere) {
    const std::vector<std::pair<KeyFile::Phase, KeyFile::Phase>> rows = {{KeyFile::Phase::seeded, KeyFile::Phase::done},
                                                                         {KeyFile::Phase::fetched, KeyFile::Phase::fetched},
                                                                         {KeyFile::Phase::fetching, KeyFile::Phase::fetching}};
    for (const auto& [from, to] : rows) {
        auto c = make(SyncLedger{}, inPhase(from));
        korvel::app::testing::run(main, c->sent({}, {}));
        land();
        EXPECT_EQ(c->file().phase, to);
        EXPECT_EQ(keysWritten.back(), to);
    }
}

TEST_F(Coordinator, AnAccountChangeStartsOverWithTheSameWriterAndTheOldApplierIsDeaf) {
    SyncLedger ledger = withPreset("a", 100, "tag-1");
    ledger.engine = "state";
    auto c = make(ledger, inPhase(KeyFile::Phase::done));
    const std::string writer = c->file().writer;
    int changed = 0;
    c->changed = [&] { ++changed; };
    const std::shared_ptr<KeyApplier> before = c->applier().shared_from_this();
    c->accountChanged();
    EXPECT_EQ(c->generation, 1);
    EXPECT_EQ(c->file().writer, writer);
    EXPECT_EQ(c->file().phase, KeyFile::Phase::fetching);
    EXPECT_FALSE(c->fromScratch);
    EXPECT_TRUE(c->ledger().presets.empty());
    EXPECT_EQ(statesWritten.back(), std::nullopt);
    EXPECT_TRUE(before->retired());
    before->win({KeyWrite::coloursOf("one"), {false, 5, writer, 1}, KeyLedger::Origin::local});
    EXPECT_EQ(changed, 0) << "a retired applier's save changes nothing";
}

// A key file left seeded with nothing more to send (the program ended between sending the
// seeds and ending the phase) ends the phase once the daemon's state is taken in, since no
// send will come to end it; one with a key still to send stays seeded and sends it.
TEST_F(Coordinator, ASeededKeyFileWithNothingLeftToSendIsDoneOnceTheDaemonsStateIsIn) {
    SyncSnapshot snapshot;
    snapshot.epoch = std::string(32, 'e');
    snapshot.revision = 1;
    for (const bool keyWaits : {false, true}) {
        SCOPED_TRACE(keyWaits ? "a key still to send" : "nothing left to send");
        auto c = make(SyncLedger{}, inPhase(KeyFile::Phase::seeded));
        if (keyWaits) c->applier().win({KeyWrite::coloursOf("one"), {false, 5, c->file().writer, 1}, KeyLedger::Origin::local});
        c->uploads();
        land();
        EXPECT_EQ(c->file().phase, KeyFile::Phase::seeded) << "the daemon's state is not in yet";
        engine.calls.clear();
        c->applier().observe(snapshot, true);
        c->uploads();
        land();
        const auto phase = keyWaits ? KeyFile::Phase::seeded : KeyFile::Phase::done;
        EXPECT_EQ(c->file().phase, phase);
        ASSERT_FALSE(keysWritten.empty());
        EXPECT_EQ(keysWritten.back(), phase);
        EXPECT_EQ(engine.calls.size(), keyWaits ? 1u : 0u);
        c->retire();
    }
}

// A wait for the key file to hold its changes ends, cancelled, when the coordinator starts
// over (the changes went with its ledgers) or retires, where no write lands for it.
TEST_F(Coordinator, AWaitForTheKeyFileEndsCancelledWhenTheCoordinatorStartsOverOrRetires) {
    const std::vector<std::pair<const char*, std::function<void(LedgerCoordinator&)>>> rows = {
        {"an account change", [](LedgerCoordinator& c) { c.accountChanged(); }},
        {"a sign-in's resume", [](LedgerCoordinator& c) { c.resume(SyncLedger{}, std::nullopt); }},
        {"retired", [](LedgerCoordinator& c) { c.retire(); }},
    };
    for (const auto& [what, act] : rows) {
        SCOPED_TRACE(what);
        auto c = make(SyncLedger{}, inPhase(KeyFile::Phase::done));
        land();
        c->applier().win({KeyWrite::coloursOf("one"), {false, 5, c->file().writer, 1}, KeyLedger::Origin::local});
        c->save();
        ASSERT_EQ(keysLanding.size(), 1u);
        std::optional<bool> cancelled;
        spawn(main, [](std::shared_ptr<LedgerCoordinator> c, std::optional<bool>& cancelled) -> Task<void> {
            try {
                co_await c->keysStored();
                cancelled = false;
            } catch (const Cancelled&) {
                cancelled = true;
            }
        }(c, cancelled));
        main.runUntilIdle();
        EXPECT_FALSE(cancelled) << "it waits for the write under way";
        act(*c);
        main.runUntilIdle();
        EXPECT_EQ(cancelled, std::optional<bool>(true));
        land();
        c->retire();
    }
}

// The engine's state that waits for the key file when the program stops reaches the
// preset ledger once that last write lands, so that the next start goes on from it; a
// write that failed carries nothing.
TEST_F(Coordinator, AStateWaitingForTheLastKeyWriteReachesTheLedgerAfterARetire) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the last write failed" : "the last write landed");
        SyncLedger ledger;
        ledger.engine = "state 1";
        auto c = make(ledger, inPhase(KeyFile::Phase::done));
        land();
        c->applier().win({KeyWrite::coloursOf("one"), {false, 5, c->file().writer, 1}, KeyLedger::Origin::local});
        c->latest = "state 2";
        c->save();
        ASSERT_EQ(keysLanding.size(), 1u);
        EXPECT_EQ(c->committed, "state 1");
        const auto written = statesWritten.size();
        c->retire();
        keysFail = fails;
        land();
        keysFail = false;
        EXPECT_EQ(c->committed, fails ? "state 1" : "state 2");
        ASSERT_EQ(statesWritten.size(), written + (fails ? 0 : 1));
        if (!fails) {
            EXPECT_EQ(statesWritten.back(), "state 2");
        }
    }
}
