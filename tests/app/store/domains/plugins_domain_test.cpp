// The plugin chain alone, over a fake of what the domains share, a scripted transport and
// a key ledger the test plays: a setting whose write is in flight keeps the user's value
// against an older daemon state until the daemon's is newer than the write that landed, a
// setting the ledger still uploads counts as in flight, a refused write rolls back to what
// the engine runs, and the hosted list read keeps a local change made while it ran.
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/remote_domain.h"
#include "tests/app/fake_transport.h"
#include "tests/app/store/domains/fake_store_shared.h"

using namespace korvel::app;
using korvel::app::testing::FakeStoreShared;
using korvel::app::testing::FakeTransport;

namespace {

Plugins chainCrossfeed(Crossfeed level) {
    Plugins p;
    p.crossfeed = CrossfeedSettings{level};
    return p;
}

Plugins chainLimiter(bool on) {
    Plugins p;
    p.limiter = Toggled{.enabled = on};
    return p;
}

struct PluginsAlone : ::testing::Test {
    VirtualExecutor main;
    FakeStoreShared shared{main};
    FakeTransport fake;
    Observed<std::optional<OutputProfile>> output;
    Observed<DeviceStatus> status;
    RemoteDomain remotes{shared, {}};
    // The key ledger as the test plays it: in force or not, the settings it still uploads
    // and the revision at which it confirmed each.
    bool ledgerInForce = false;
    std::set<SyncField> uploading;
    std::map<SyncField, std::int64_t> confirmed;
    std::vector<std::optional<std::int64_t>> legacyLanded;
    int resyncs = 0;
    int curvesAsked = 0;
    PluginsDomain chain{shared,
                        {.output = output,
                         .status = status,
                         .remotes = remotes,
                         .sync = {.inForce = [this] { return ledgerInForce; },
                                  .pending = [this](SyncField f) { return uploading.contains(f); },
                                  .local = {},
                                  .confirmed = [this](SyncField f) -> std::optional<std::int64_t> {
                                      auto at = confirmed.find(f);
                                      return at == confirmed.end() ? std::nullopt : std::optional(at->second);
                                  },
                                  .legacyLanded = [this](std::optional<std::int64_t> r) { legacyLanded.push_back(r); }},
                         .resync = [this] { ++resyncs; },
                         .curvesChanged = [this] { ++curvesAsked; }}};

    void SetUp() override { shared.answerWith(fake.transport()); }
    void answer(int status, const std::string& body, std::optional<std::int64_t> revision = std::nullopt,
                std::size_t parked = 0) {
        ASSERT_LT(parked, fake.shared->parked.size());
        auto done = fake.shared->parked.at(parked);
        fake.shared->parked.erase(fake.shared->parked.begin() + static_cast<std::ptrdiff_t>(parked));
        Headers headers;
        if (revision) headers.emplace_back("Korvel-Revision", std::to_string(*revision));
        done.resolve(FakeTransport::reply(status, body, std::move(headers)));
        main.runUntilIdle();
    }
    // A state snapshot's plugin settings, merged and shown as the merge does.
    Plugins stateCame(const Plugins& daemon, std::int64_t revision) {
        Plugins shown = chain.settingsCame(daemon, revision,
                                                                 [this](SyncField f) { return uploading.contains(f); });
        chain.showSettings(shown);
        return shown;
    }
    Crossfeed shownCrossfeed() const { return chain.plugins().peek()->crossfeed->level.value_or(Crossfeed::off); }
};

}  // namespace

TEST_F(PluginsAlone, ASettingInFlightKeepsTheUsersValueUntilTheDaemonsIsNewerThanTheWriteThatLanded) {
    chain.setCrossfeed(Crossfeed::strong);
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->sent.size(), 1u);
    EXPECT_EQ(fake.shared->sent[0].url.path().toStdString(), "/plugins/crossfeed");
    EXPECT_EQ(chain.legacyWrites(), 1);  // a synced setting written while no ledger is in force

    // The daemon's older value waits in the hold while the user's shows.
    EXPECT_EQ(stateCame(chainCrossfeed(Crossfeed::off), 10).crossfeed->level, Crossfeed::strong);
    ASSERT_TRUE(chain.pluginHolds().at("crossfeed").held);
    EXPECT_EQ(chain.pluginHolds().at("crossfeed").held->revision, 10);

    // The write lands at 20: the parked state is older and is dropped.
    answer(200, "{}", 20);
    EXPECT_EQ(shownCrossfeed(), Crossfeed::strong);
    EXPECT_EQ(chain.legacyWrites(), 0);
    EXPECT_EQ(legacyLanded, (std::vector<std::optional<std::int64_t>>{20}));
    EXPECT_EQ(chain.engineSaid().crossfeed->level, Crossfeed::strong);

    // An older snapshot still shows the confirmed value and the engine is taken to run the
    // reply's; one at 20 or later shows the daemon's.
    struct Case {
        std::int64_t revision;
        Crossfeed daemon, shown;
    } cases[] = {{15, Crossfeed::off, Crossfeed::strong}, {20, Crossfeed::light, Crossfeed::light},
                 {21, Crossfeed::medium, Crossfeed::medium}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.revision);
        stateCame(chainCrossfeed(c.daemon), c.revision);
        EXPECT_EQ(shownCrossfeed(), c.shown);
        EXPECT_EQ(chain.engineSaid().crossfeed->level, c.revision < 20 ? Crossfeed::strong : c.daemon);
        EXPECT_FALSE(chain.pluginHolds().at("crossfeed").held);
    }
    EXPECT_EQ(resyncs, 0);
}

TEST_F(PluginsAlone, ASettingTheLedgerStillUploadsCountsAsInFlightAndItsConfirmationLetsANewerStateIn) {
    ledgerInForce = true;
    uploading = {SyncField::limiter};
    chain.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, true);
    main.runUntilIdle();
    EXPECT_TRUE(fake.shared->sent.empty());  // the ledger carries it
    ASSERT_EQ(chain.pluginHolds().at("limiter").keyed, SyncField::limiter);

    EXPECT_TRUE(stateCame(chainLimiter(false), 5).limiter->enabled.value_or(false));
    ASSERT_TRUE(chain.pluginHolds().at("limiter").held);

    // Uploaded and confirmed at 4: the parked state of 5 is newer and shows.
    uploading.clear();
    confirmed[SyncField::limiter] = 4;
    chain.keyLedgerChanged();
    EXPECT_FALSE(chain.pluginHolds().at("limiter").keyed);
    EXPECT_FALSE(chain.limiterOn());
    EXPECT_EQ(curvesAsked, 1);

    // Once nothing uploads, a state shows the daemon's value at once.
    chain.setToggle(&Plugins::limiter, "limiter", AnalyticsSetting::limiter, true);
    EXPECT_FALSE(chain.pluginHolds().at("limiter").keyed);
    EXPECT_FALSE(stateCame(chainLimiter(false), 6).limiter->enabled.value_or(false));
}

TEST_F(PluginsAlone, AWriteTheDaemonRefusesRollsBackToWhatTheEngineRunsReadsAgainAndReportsOnce) {
    stateCame(Plugins{.widener = WidenerSettings{.enabled = false}}, 3);
    chain.setWidener([](WidenerSettings& w) { w.enabled = true; });
    EXPECT_TRUE(chain.plugins().peek()->widener->enabled.value_or(false));
    main.runUntilIdle();
    chain.setWidener([](WidenerSettings& w) { w.setup = SpeakerSetup::hifi; });  // waits behind the first
    answer(500, R"({"error":"the widener isn't running"})");
    answer(500, R"({"error":"the widener isn't running"})");
    EXPECT_EQ(fake.shared->sent.size(), 2u);
    EXPECT_FALSE(chain.plugins().peek()->widener->enabled.value_or(false));
    EXPECT_FALSE(chain.plugins().peek()->widener->setup);
    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(shared.reported.size(), 1u);
}

TEST_F(PluginsAlone, AHostedListReadKeepsALocalChangeMadeWhileItRanAndASlowerReadUndoesNothing) {
    const std::string daemons = R"([{"id":"tone","version":"1.3.0","bypass":false},{"id":"dac-sync","version":"2.0"}])";
    ScopedJob first(spawn(main, chain.fetchPluginVersions()));
    main.runUntilIdle();
    chain.hosted(PluginInfo{.id = "tone", .version = "1.3.0", .bypass = true});  // a bypass's reply meanwhile
    answer(200, daemons);
    ASSERT_EQ(chain.hostedPlugins().peek().size(), 2u);
    EXPECT_TRUE(chain.hostedPlugins().peek()[0].bypass.value_or(false));  // the local change stays
    EXPECT_EQ(chain.toneVersion().peek(), "1.3.0");
    EXPECT_EQ(chain.dacSyncVersion().peek(), "2.0");
    EXPECT_EQ(chain.listedPlugins().peek(), (std::set<std::string>{"tone", "dac-sync"}));

    // Two reads, the newer answered first: the older one's list is not taken.
    ScopedJob older(spawn(main, chain.fetchPluginVersions()));
    ScopedJob newer(spawn(main, chain.fetchPluginVersions()));
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->parked.size(), 2u);
    answer(200, R"([{"id":"tone","version":"1.4.0"}])", std::nullopt, 1);
    answer(200, daemons);
    EXPECT_EQ(chain.toneVersion().peek(), "1.4.0");
    EXPECT_EQ(chain.pluginsRead().peek(), chain.pluginsGeneration().peek());
    // A failed read forgets the versions: what the daemon runs is unknown.
    ScopedJob failing(spawn(main, chain.fetchPluginVersions()));
    main.runUntilIdle();
    answer(503, R"({"error":"starting"})");
    EXPECT_FALSE(chain.toneVersion().peek());
}
