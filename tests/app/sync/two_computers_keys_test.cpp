// Settings and auto presets between two computers of one user: a change made on one
// reaches the other's daemon, changes made at once on both settle on the same value on
// both (the later choice), and once settled nothing is written or sent again.
#include <fstream>
#include <optional>
#include <utility>

#include "app/sync/sync_entry.h"
#include "tests/app/sync/two_computers.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/context_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/windows_domain.h"

using namespace korvel::app;
using namespace korvel::app::testing;
using namespace std::chrono_literals;

namespace {

struct KeysBetweenComputers : TwoComputers {
    void SetUp() override {
        TwoComputers::SetUp();
        // Each key sync has taken its daemon's snapshot before the user changes anything.
        ASSERT_TRUE(until([&] {
            return one.keys() && two.keys() && one.keys()->applier().adopted() && two.keys()->applier().adopted();
        }));
    }

    json::Value state(Computer& c) { return call<json::Value>(c, "GET", "/sync/state"); }
    json::Value setting(Computer& c, const std::string& field) { return state(c)["settings"][field]["value"]; }
    json::Value assigned(Computer& c, const std::string& scope, const std::string& key) {
        const json::Value map = state(c)["assignments"][scope];
        return map.contains(key) ? map[key]["preset"] : json::Value();
    }
    // Every sync fetches `n` more times.
    void settleKeys(int n = 3) { settle(n); }
    // Nothing of a key waits: no daemon write pending or in flight, nothing to upload.
    static bool quiet(const Computer& c) {
        const KeyApplier& keys = c.keys()->applier();
        if (keys.running() > 0) return false;
        for (const auto& [target, key] : keys.ledger().keys)
            if (key.pending || key.upload) return false;
        return true;
    }
    // Settled on a switch: both ledgers hold the same winner and nothing of a key waits
    // (each daemon confirmed its write, the folder holds it), and both daemons read its
    // value. Every daemon read lets the programs run, so the ledgers are looked at again
    // after the reads: the reads then answer the state that settled, never one from before
    // a write landed or before a computer heard the other's record.
    bool settled(const SyncTarget& target, const std::string& field) {
        auto winners = [&]() -> std::optional<std::pair<KeyLedger::Intent, KeyLedger::Intent>> {
            if (!quiet(one) || !quiet(two)) return std::nullopt;
            const auto a = one.keys()->applier().ledger().key(target).winner;
            const auto b = two.keys()->applier().ledger().key(target).winner;
            if (!a || !b || a->version != b->version) return std::nullopt;
            return std::pair(*a, *b);
        };
        const auto before = winners();
        if (!before) return false;
        const bool value = std::get<bool>(before->first.write.value);
        if (setting(one, field) != value || setting(two, field) != value) return false;
        return winners() == before;
    }
    // The folder's records of the settings and assignments: name to change tag.
    std::map<std::string, std::string> keyRecords() {
        std::map<std::string, std::string> out;
        for (const auto& [name, tag] : folderRecords())
            if (name.starts_with(kSyncEntryPrefix)) out[name] = tag;
        return out;
    }
    void choose(Computer& c, bool matched) {
        c.store->sound.setAdvanced([matched](Advanced& a) { a.matched = matched; });
    }
};

}  // namespace

TEST_F(KeysBetweenComputers, ASettingAndAnAutoPresetChosenOnOneReachTheOthersDaemon) {
    ASSERT_EQ(setting(two, "advanced.matched"), false);
    choose(one, true);
    // The choice goes to the folder and to the chooser's own daemon side by side (that
    // write first waits for the key file on the disk), so the other computer may hold it
    // before the chooser's daemon does: the chooser's daemon is read once its write landed.
    ASSERT_TRUE(until([&] { return setting(two, "advanced.matched") == true && quiet(one); }));
    EXPECT_EQ(setting(one, "advanced.matched"), true);
    // One record per key, named from the key alone.
    EXPECT_TRUE(keyRecords().contains(SyncEntry::name(SyncTarget::setting(SyncField::matched))));

    // An auto preset for an album whose key is not plain text: the key crosses verbatim.
    const Preset preset = made(one, "For the album", 3);
    ASSERT_TRUE(until([&] {
        for (const Preset& p : one.store->presets.presets().peek())
            if (p.id == preset.id) return stored(two, preset.id).has_value();
        return false;
    }));
    ASSERT_TRUE(one.keys()->applier().adopted()->assignmentsAvailable);
    const std::string album = "Ωmega / \"Live\" ..\\ 2001";
    one.store->context.assignContext(ContextScope::album, album, preset.id);
    const std::optional<AppMessage> saving = one.store->context.contextAssignmentNote();  // the key waits to upload
    ASSERT_TRUE(saving);
    EXPECT_EQ(saving->english, "Saving auto presets\u2026");
    ASSERT_TRUE(until([&] { return assigned(two, "album", album) == preset.id && quiet(one); }));
    EXPECT_EQ(assigned(one, "album", album), preset.id);

    // Back the other way: removed on the second, gone on the first.
    two.store->context.assignContext(ContextScope::album, album, std::nullopt);
    ASSERT_TRUE(until([&] { return assigned(one, "album", album).is_null(); }));
    choose(two, false);
    ASSERT_TRUE(until([&] { return setting(one, "advanced.matched") == false; }));

    // Settled: nothing waits, and more passes neither write the folder nor the daemons.
    ASSERT_TRUE(until([&] { return quiet(one) && quiet(two); }));
    settleKeys();
    EXPECT_FALSE(one.store->context.contextAssignmentNote()) << "every assignment key uploaded";
    EXPECT_FALSE(two.store->context.contextAssignmentNote()) << "every assignment key uploaded";
    const auto records = keyRecords();
    const auto revisionOne = state(one)["revision"], revisionTwo = state(two)["revision"];
    settleKeys();
    EXPECT_EQ(keyRecords(), records);
    EXPECT_EQ(state(one)["revision"], revisionOne);
    EXPECT_EQ(state(two)["revision"], revisionTwo);
    EXPECT_TRUE(quiet(one));
    EXPECT_TRUE(quiet(two));
}

TEST_F(KeysBetweenComputers, ChoicesMadeAtOnceOnBothSettleOnTheLaterOneEverywhere) {
    const SyncTarget matched = SyncTarget::setting(SyncField::matched);
    choose(one, true);
    ASSERT_TRUE(until([&] { return settled(matched, "advanced.matched"); }));
    ASSERT_EQ(setting(two, "advanced.matched"), true);
    // Neither has heard of the other's choices when it makes its own: the first switches
    // the setting off, the second off and on again, later.
    choose(one, false);
    choose(two, false);
    choose(two, true);
    const auto winnerOne = one.keys()->applier().ledger().key(matched).winner;
    const auto winnerTwo = two.keys()->applier().ledger().key(matched).winner;
    ASSERT_TRUE(winnerOne && winnerTwo);
    const KeyLedger::Intent& later = winnerOne->beats(*winnerTwo) ? *winnerOne : *winnerTwo;
    const bool value = std::get<bool>(later.write.value);

    ASSERT_TRUE(until([&] { return settled(matched, "advanced.matched"); }));
    EXPECT_EQ(setting(one, "advanced.matched"), value);
    EXPECT_EQ(setting(two, "advanced.matched"), value);
    // Both ledgers hold the same winner, and so does the folder's record.
    auto told = [](const KeyLedger::Intent& i) {
        return std::string(std::get<bool>(i.write.value) ? "on" : "off") + " at " + std::to_string(i.version.modified) + " by " +
               i.version.writer + " #" + std::to_string(i.version.sequence) +
               (i.origin == KeyLedger::Origin::local ? " (local)" : " (remote)");
    };
    const std::string chosen = "one chose " + told(*winnerOne) + ", two " + told(*winnerTwo);
    EXPECT_EQ(one.keys()->applier().ledger().key(matched).winner->version, later.version)
        << told(*one.keys()->applier().ledger().key(matched).winner) << "; " << chosen;
    EXPECT_EQ(two.keys()->applier().ledger().key(matched).winner->version, later.version)
        << told(*two.keys()->applier().ledger().key(matched).winner) << "; " << chosen;
    korvel::platform::records::RecordFolder folder(shared.path);
    auto fetched = folder.fetch(accountName(kUser), {});
    ASSERT_TRUE(std::holds_alternative<korvel::platform::records::RecordFolder::Changes>(fetched));
    bool found = false;
    for (const auto& record : std::get<korvel::platform::records::RecordFolder::Changes>(fetched).records) {
        if (record.name != SyncEntry::name(matched)) continue;
        found = true;
        EXPECT_EQ(SyncEntry::read(record).version, later.version);
    }
    EXPECT_TRUE(found);

    // Nothing loops.
    settleKeys();
    const auto records = keyRecords();
    const auto revisionOne = state(one)["revision"], revisionTwo = state(two)["revision"];
    settleKeys();
    EXPECT_EQ(keyRecords(), records);
    EXPECT_EQ(state(one)["revision"], revisionOne);
    EXPECT_EQ(state(two)["revision"], revisionTwo);
}

TEST_F(KeysBetweenComputers, AChangeAtTheDaemonTravelsAndUnreadableRecordsAndKeyFilesAreSetAside) {
    // Written to the daemon directly, past the store: the sync snapshot shows a change
    // that no write of the key sync explains, so it travels like a choice made here.
    ASSERT_EQ(setting(two, "limiter.enabled"), true);
    call<json::Value, json::Value>(one, "POST", "/plugins/limiter", json::Value{{"enabled", false}});
    ASSERT_TRUE(until([&] { return setting(two, "limiter.enabled") == false; }));

    // Records that do not read, or claim another key than their name says, are set aside
    // on both computers and change nothing.
    korvel::platform::records::RecordFolder folder(shared.path);
    const std::string bad = SyncEntry::name(SyncTarget::setting(SyncField::linearPhase));
    const std::string stray = SyncEntry::name(SyncTarget::setting(SyncField::levelMatch));
    // Dated in the past: a record dated ahead of now is passed over before it is read.
    const SyncEntry limiterOn{KeyWrite::set(SyncField::limiter, true), {false, 7e8, newUuid(), 1}};
    auto strayRecord = limiterOn.record(std::nullopt);
    strayRecord.name = stray;
    ASSERT_TRUE(std::holds_alternative<korvel::platform::records::CloudRecord>(
        folder.save(accountName(kUser), {bad, kSyncEntryType, std::string("{\"sync_v2\":"), 1.0, std::nullopt})));
    ASSERT_TRUE(std::holds_alternative<korvel::platform::records::CloudRecord>(folder.save(accountName(kUser), strayRecord)));
    ASSERT_TRUE(until([&] {
        for (Computer* c : {&one, &two})
            if (!c->keys()->file().quarantine.contains(bad) || !c->keys()->file().quarantine.contains(stray)) return false;
        return true;
    }));
    EXPECT_EQ(one.keys()->file().quarantine.at(bad).reason, KeyFile::Quarantined::Reason::invalid);
    EXPECT_EQ(one.keys()->file().quarantine.at(bad).json, "{\"sync_v2\":");
    settleKeys();
    EXPECT_EQ(setting(one, "limiter.enabled"), false);
    EXPECT_EQ(setting(two, "limiter.enabled"), false);

    // The second computer's key file is damaged while it is away; back again, the file
    // is kept aside and the keys are fetched afresh from the folder.
    const auto keyFile = two.support.path / (ledgerName(kUser, shared.path) + ".keys.json");
    two.loop.cancel();
    main.runUntil([&] { return two.loop.done(); });
    two.store.reset();
    std::ofstream(keyFile, std::ios::trunc) << "{\"ledger\": ";
    auto folders = std::make_shared<const UserFolders>(UserFolders{two.support.path, two.support.path / "logs"});
    two.store = std::make_unique<EQStore>(two.client, watch, two.defaults, LiveEffects::inert(), Secrets{},
                                          std::function<std::shared_ptr<SeenMusic>()>{}, folders, codeAccount());
    two.store->outside.log = [this](const std::string& line) { two.log.push_back(line); };
    followFolderSync(*two.store, FolderSyncPlace{two.client, &watch, kFolderPoll});
    two.loop = spawn(watch, two.store->connectionLoop.run());
    two.signIn();
    ASSERT_TRUE(until([&] { return two.keys() != nullptr; }));
    auto aside = keyFile;
    aside += ".unreadable";
    EXPECT_TRUE(std::filesystem::exists(aside));
    ASSERT_TRUE(until([&] {
        return two.keys()->applier().ledger().key(SyncTarget::setting(SyncField::limiter)).winner.has_value();
    }));
    call<json::Value, json::Value>(one, "POST", "/plugins/limiter", json::Value{{"enabled", true}});
    ASSERT_TRUE(until([&] { return setting(two, "limiter.enabled") == true; }));
}

TEST_F(KeysBetweenComputers, GraphColoursTravelAndAChoiceMadeSignedOutGoesOutOnceSignedIn) {
    using Colours = WindowsDomain::GraphColours;
    ASSERT_EQ(two.store->windows.graphColours().peek(), Colours::perBand);
    one.store->windows.setGraphColours(Colours::one);
    ASSERT_TRUE(until([&] { return two.store->windows.graphColours().peek() == Colours::one; }));
    EXPECT_EQ(two.defaults->text("graphColours"), "one");
    ASSERT_TRUE(until([&] { return quiet(one) && quiet(two); }));

    // Chosen while signed out: kept by the sync that waits for an account, and sent once
    // signed in again.
    two.signOut();
    ASSERT_TRUE(until([&] { return two.engine() && two.engine()->signedOut() && !two.keys()->accountAvailable; }));
    two.store->windows.setGraphColours(Colours::perBand);
    two.signIn();
    ASSERT_TRUE(until([&] { return !two.engine()->signedOut() && two.keys()->accountAvailable; }));
    ASSERT_TRUE(until([&] { return one.store->windows.graphColours().peek() == Colours::perBand && quiet(one) && quiet(two); }));
    EXPECT_EQ(two.store->windows.graphColours().peek(), Colours::perBand);
    const auto chosen = two.defaults->value("graphColoursChosen");
    EXPECT_TRUE(!chosen || chosen->is_null()) << "nothing waits to be replayed";

    // Settled: more passes change neither computer's colours nor their count of choices.
    const auto generationOne = one.store->windows.graphColoursGeneration(), generationTwo = two.store->windows.graphColoursGeneration();
    settleKeys();
    EXPECT_EQ(one.store->windows.graphColoursGeneration(), generationOne);
    EXPECT_EQ(two.store->windows.graphColoursGeneration(), generationTwo);
    EXPECT_EQ(one.store->windows.graphColours().peek(), Colours::perBand);
    // A synced value that answers an older choice than the computer's last is ignored.
    EXPECT_FALSE(one.store->windows.setGraphColours(Colours::one, WindowsDomain::Synced{generationOne - 1}));
    EXPECT_EQ(one.store->windows.graphColours().peek(), Colours::perBand);
    EXPECT_EQ(one.store->windows.graphColoursGeneration(), generationOne);

    // Started again with nobody signed in there is no sync at all: a choice made then waits
    // with its time, and goes out once an account signs in and its sync begins.
    two.noticed.reset();
    two.loop.cancel();
    main.runUntil([&] { return two.loop.done(); });
    two.store.reset();
    auto folders = std::make_shared<const UserFolders>(UserFolders{two.support.path, two.support.path / "logs"});
    two.store = std::make_unique<EQStore>(two.client, watch, two.defaults, LiveEffects::inert(), Secrets{},
                                          std::function<std::shared_ptr<SeenMusic>()>{}, folders, codeAccount());
    followFolderSync(*two.store, FolderSyncPlace{two.client, &watch, kFolderPoll});
    two.loop = spawn(watch, two.store->connectionLoop.run());
    ASSERT_TRUE(until([&] { return two.store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
    EXPECT_FALSE(two.engine());
    two.store->windows.setGraphColours(Colours::one);
    const auto waiting = two.defaults->value("graphColoursChosen");
    ASSERT_TRUE(waiting && waiting->is_number());
    two.signIn();
    ASSERT_TRUE(until([&] { return two.keys() != nullptr; }));
    ASSERT_TRUE(until([&] { return one.store->windows.graphColours().peek() == Colours::one && quiet(one) && quiet(two); }));
    const auto replayed = two.defaults->value("graphColoursChosen");
    EXPECT_TRUE(!replayed || replayed->is_null());
}
