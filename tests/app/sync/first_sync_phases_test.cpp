// A computer's first sync with a folder another computer already fills, stopped dead at
// each step its key file records (fetching, fetched, seeded, done) and started again over
// the same data folders: every start resumes where the one before stopped, and in the end
// both computers hold every preset exactly once, the folder one record of each, and the
// newcomer's own auto preset reaches the other as a seed.
#include <algorithm>
#include <map>

#include "app/store/domains/context_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/sync/key_file.h"
#include "app/sync/ledger_files.h"
#include "app/sync/sync_entry.h"
#include "tests/app/sync/two_computers.h"

using namespace korvel::app;
using namespace korvel::app::testing;
using namespace std::chrono_literals;

namespace {

using Phase = KeyFile::Phase;

struct FirstSync : TwoComputers {
    // Only the first computer syncs from the start; the second has a daemon of its own.
    void SetUp() override {
        start(one);
        korvel::testing::install_plugins(two.dir.path() / "data", {{"context-eq", CONTEXT_EQ_LIBRARY}});
        two.daemon = korvel::testing::DaemonProcess::start_listening(two.dir.path() / "data");
        ASSERT_TRUE(two.daemon);
        two.client.base = QUrl(QString("http://127.0.0.1:%1").arg(two.daemon->port()));
        two.defaults->set(kSyncFolderSetting, shared.path.string());
    }

    // The program starts over its data folders: connected to its daemon or not yet.
    void open(Computer& c, bool connect) {
        auto folders = std::make_shared<const UserFolders>(UserFolders{c.support.path, c.support.path / "logs"});
        c.store = std::make_unique<EQStore>(c.client, watch, c.defaults, LiveEffects::inert(), Secrets{},
                                            std::function<std::shared_ptr<SeenMusic>()>{}, folders, codeAccount());
        c.store->outside.log = [&c](const std::string& line) { c.log.push_back(line); };
        followFolderSync(*c.store, FolderSyncPlace{c.client, &watch, 1s});
        if (!connect) return;
        c.loop = spawn(watch, c.store->connectionLoop.run());
        ASSERT_TRUE(until([&] { return c.store->connectionLoop.connection.peek().state == EQStore::Connection::State::connected; }));
    }
    // The program dies: its sync does nothing more from this moment, and the store goes.
    void kill(Computer& c) {
        if (auto engine = c.engine()) engine->stop();
        if (c.loop.valid()) {
            c.loop.cancel();
            main.runUntil([&] { return c.loop.done(); });
        }
        c.store.reset();
    }
    std::optional<KeyFile> keyFile(Computer& c) {
        auto read = readKeyFile(c.support.path / (ledgerName(kUser, shared.path) + ".keys.json"), {});
        auto* file = std::get_if<std::optional<KeyFile>>(&read);
        return file ? *file : std::nullopt;
    }
    // Runs `act`, then the programs until `ready`, and kills `c` right after the job that
    // made it true, before anything else of its sync runs.
    void killWhen(Computer& c, const std::function<bool()>& ready, const std::function<void()>& act = {}) {
        bool there = false;
        watch.afterEach([&] {
            if (there || !c.store || !ready()) return;
            there = true;
            if (auto engine = c.engine()) engine->stop();
        });
        if (act) act();
        const bool reached = until([&] { return there; });
        watch.afterEach(nullptr);
        ASSERT_TRUE(reached);
        kill(c);
    }
    // Kills `c` right after the job that wrote `phase` to its key file.
    void killAt(Computer& c, Phase phase) {
        killWhen(c, [&] {
            auto file = keyFile(c);
            return file && file->phase == phase;
        });
        ASSERT_EQ(keyFile(c)->phase, phase) << "the key file moved on after the kill";
    }
    // Preset names a daemon holds, each with how often.
    std::map<std::string, int> names(Computer& c) {
        std::map<std::string, int> out;
        for (const Preset& p : call<std::vector<Preset>>(c, "GET", "/presets"))
            if (!p.builtin) ++out[p.name];
        return out;
    }
    json::Value assigned(Computer& c, const std::string& scope, const std::string& key) {
        const json::Value map = call<json::Value>(c, "GET", "/sync/state")["assignments"][scope];
        return map.contains(key) ? map[key]["preset"] : json::Value();
    }
};

}  // namespace

TEST_F(FirstSync, KilledAtEachPhaseItResumesThereAndEndsWithNoPresetLostOrDoubled) {
    // The first computer's presets are in the folder.
    const Preset alpha = made(one, "Alpha", -3), beta = made(one, "Beta", 2);
    ASSERT_TRUE(until([&] {
        const auto held = folderRecords();
        return held.contains("preset-" + alpha.id) && held.contains("preset-" + beta.id);
    }));

    // The second computer has a preset and an auto preset of its own before it ever syncs.
    open(two, true);
    const Preset gamma = made(two, "Gamma", 5);
    ASSERT_TRUE(until([&] {
        for (const Preset& p : two.store->presets.presets().peek())
            if (p.id == gamma.id) return true;
        return false;
    }));
    two.store->context.assignContext(ContextScope::track, "Seed Track", gamma.id);
    ASSERT_TRUE(until([&] { return assigned(two, "track", "Seed Track") == gamma.id; }));

    // Signed in, and killed before its first fetch ended.
    two.signIn();
    killAt(two, Phase::fetching);

    // Started again before its daemon answers the store: the full fetch is made again and
    // ends the phase, but without the daemon's snapshot there is nothing to seed yet.
    open(two, false);
    two.signIn();
    killAt(two, Phase::fetched);
    EXPECT_TRUE(stored(two, alpha.id) && stored(two, beta.id))
        << "the fetched presets reached the daemon";

    // The first computer restarts too, in its last phase, and keeps it.
    kill(one);
    ASSERT_EQ(keyFile(one)->phase, Phase::done);
    open(one, true);
    one.signIn();

    // With its daemon: the import makes the seed, and the program dies before it is sent.
    open(two, true);
    two.signIn();
    killAt(two, Phase::seeded);
    {
        const KeyFile file = *keyFile(two);
        const SyncTarget track = SyncTarget::assignment(ContextScope::track, "Seed Track");
        ASSERT_TRUE(file.ledger.keys.contains(track));
        const KeyLedger::Key& seed = file.ledger.keys.at(track);
        ASSERT_TRUE(seed.winner);
        EXPECT_TRUE(seed.winner->version.seed);
        EXPECT_EQ(seed.winner->version.writer, file.writer);
    }

    // Started again: what waited goes out, and the phase ends.
    open(two, true);
    two.signIn();
    killAt(two, Phase::done);

    // A preset made now is killed with it the moment the ledger takes it in, before its
    // record is sent: the ledger's write (already asked for) lands, and the next start
    // still sends the record.
    Preset delta;
    open(two, true);
    two.signIn();
    killWhen(
        two, [&] { return two.sync() && two.sync()->ledger().presets.contains(delta.id); },
        [&] { delta = made(two, "Delta", -1); });
    LedgerFiles::flush();
    open(two, true);
    two.signIn();

    // Every user preset once on each (the daemon's own first preset among them).
    std::map<std::string, int> once;
    for (const auto& [name, count] : names(two)) once[name] = 1;
    ASSERT_TRUE(once.contains("Alpha") && once.contains("Beta") && once.contains("Gamma") && once.contains("Delta"));
    ASSERT_TRUE(until([&] {
        return names(one) == once && names(two) == once && assigned(one, "track", "Seed Track") == gamma.id;
    })) << ::testing::PrintToString(names(one)) << " and " << ::testing::PrintToString(names(two));
    settle();
    EXPECT_EQ(names(one), once);
    EXPECT_EQ(names(two), once);
    EXPECT_EQ(userIds(one), userIds(two));
    std::set<std::string> presets;
    for (const auto& [name, tag] : folderRecords())
        if (name.starts_with("preset-")) presets.insert(name);
    std::set<std::string> ids;
    for (const auto& id : userIds(one)) ids.insert("preset-" + id);
    EXPECT_EQ(presets, ids);
    EXPECT_TRUE(folderRecords().contains(SyncEntry::name(SyncTarget::assignment(ContextScope::track, "Seed Track"))));
    EXPECT_EQ(assigned(two, "track", "Seed Track"), gamma.id);
    EXPECT_EQ(keyFile(two)->phase, Phase::done);
    EXPECT_EQ(keyFile(one)->phase, Phase::done);
}
