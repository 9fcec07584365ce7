// Fetched preset records carried into the real korveld: what is sent, what the ledger
// keeps, and what waits when the daemon cannot be reached or refuses.
#include <gtest/gtest.h>

#include "app/sync/preset_applier.h"
#include "tests/app/korveld_fixture.h"
#include "tests/support/free_port.h"

using namespace korvel::app;
using PendingKind = SyncLedger::Pending::Kind;

namespace {

struct Applier : korvel::app::testing::KorveldTest {
    std::unique_ptr<SyncApplier> applier;
    ZovClient unreachable;

    void SetUp() override {
        KorveldTest::SetUp();
        applier = std::make_unique<SyncApplier>(SyncLedger{}, client);
        unreachable.base = QUrl(QString("http://127.0.0.1:%1").arg(zov::testing::free_port()));
    }
    // A record's JSON: a user preset with one band of this gain.
    static std::string record(const std::string& id, double gain, const std::string& extra = "") {
        return R"({"id":")" + id + R"(","name":"Synced )" + id +
               R"(","kind":"parametric","auto_preamp":false,"builtin":false,"global":-1,"bands":[{"type":0,"bypass":false,"frequency":1000,"gain":)" +
               std::to_string(gain) + R"(,"bandwidth":1}])" + extra + "}";
    }
    std::optional<Preset> stored(const std::string& id) {
        for (const Preset& p : call<std::vector<Preset>>("GET", "/presets").reply)
            if (p.id == id) return p;
        return std::nullopt;
    }
    bool take(const std::string& id, const std::string& json, double modified, std::optional<std::string> tag) {
        return korvel::app::testing::run(main, applier->preset(id, json, modified, std::move(tag)));
    }
    std::vector<SyncLedger::Pending> waiting() const { return applier->ledger.waiting.value_or(std::vector<SyncLedger::Pending>{}); }
};

}  // namespace

TEST_F(Applier, ANewerRecordIsUpsertedUnderItsRecordIdAsAUserPresetAndAnOlderOneOnlyTakesItsTag) {
    // The record's JSON names another id and says built-in: the record's name wins.
    const std::string json = record("elsewhere", -3, R"(,"x":1)");
    const std::string sneaky = json.substr(0, json.find("\"builtin\":false")) + "\"builtin\":true" +
                               json.substr(json.find("\"builtin\":false") + 15);
    EXPECT_TRUE(take("synced-1", sneaky, 100, "tag-1"));
    auto daemon = stored("synced-1");
    ASSERT_TRUE(daemon);
    EXPECT_FALSE(daemon->builtin);
    EXPECT_EQ(daemon->bands.at(0).gain, -3);
    EXPECT_FALSE(stored("elsewhere"));
    const SyncLedger::Entry entry = applier->ledger.presets.at("synced-1");
    EXPECT_EQ(entry.modified, 100);
    EXPECT_EQ(entry.system, "tag-1");
    EXPECT_EQ(entry.json, SyncLedger::json(*daemon));  // as the daemon answered it

    // Not newer (same time, or earlier): nothing is sent, the tag is the record's.
    struct Case {
        double modified;
        std::optional<std::string> tag;
    };
    for (const Case& c : std::vector<Case>{{100, "tag-2"}, {50, std::nullopt}}) {
        EXPECT_TRUE(take("synced-1", record("synced-1", -9), c.modified, c.tag));
        EXPECT_EQ(stored("synced-1")->bands.at(0).gain, -3);
        EXPECT_EQ(applier->ledger.presets.at("synced-1").system, c.tag);
        EXPECT_EQ(applier->ledger.presets.at("synced-1").modified, 100);
    }
    // A body that is not a preset sends nothing and changes nothing new.
    EXPECT_FALSE(take("synced-2", "not json", 500, "t"));
    EXPECT_FALSE(stored("synced-2"));
    EXPECT_TRUE(waiting().empty());
}

TEST_F(Applier, ADeletionHereAtOrAfterTheRecordsTimeStands) {
    applier->ledger.deleted = std::map<std::string, double>{{"gone", 200}};
    EXPECT_FALSE(take("gone", record("gone", -2), 200, "t"));
    EXPECT_FALSE(stored("gone"));
    // A later edit made elsewhere brings the preset back and lifts the tombstone.
    EXPECT_TRUE(take("gone", record("gone", -2), 201, "t"));
    EXPECT_TRUE(stored("gone"));
    EXPECT_FALSE(applier->ledger.deleted);
}

TEST_F(Applier, AnUnreachableDaemonLeavesOneWaitingWriteEachThatARetryCarriesOut) {
    applier->client = unreachable;
    EXPECT_TRUE(take("w", record("w", -4), 10, "t1"));  // the ledger changed: a write waits
    EXPECT_TRUE(take("w", record("w", -5), 11, "t2"));  // a newer failure replaces the older
    ASSERT_EQ(waiting().size(), 1u);
    EXPECT_EQ(waiting()[0].kind, PendingKind::preset);
    EXPECT_EQ(waiting()[0].modified, 11);
    EXPECT_FALSE(stored("w"));

    // A deletion elsewhere of a preset this computer holds waits with the entry's time.
    applier->ledger.applied([] { Preset p; p.id = "held"; return p; }(), 7, "h");
    EXPECT_TRUE(korvel::app::testing::run(main, applier->remove("held")));
    ASSERT_EQ(waiting().size(), 2u);
    EXPECT_EQ(waiting()[1].kind, PendingKind::deletion);
    EXPECT_EQ(waiting()[1].modified, 7);

    // Retrying while still unreachable keeps both, once each.
    korvel::app::testing::run(main, applier->retry());
    EXPECT_EQ(waiting().size(), 2u);

    applier->client = client;
    korvel::app::testing::run(main, applier->retry());
    EXPECT_TRUE(waiting().empty());
    ASSERT_TRUE(stored("w"));
    EXPECT_EQ(stored("w")->bands.at(0).gain, -5);
    EXPECT_FALSE(applier->ledger.presets.contains("held"));  // a missing preset counts as deleted
    korvel::app::testing::run(main, applier->retry());     // nothing waits: nothing is sent
    EXPECT_TRUE(waiting().empty());
}

TEST_F(Applier, ARefusalForGoodIsNotRetriedAndARetiredApplierSendsNothing) {
    // A graphic preset of one band: the daemon refuses it with 400.
    std::string graphic = record("g", -1);
    graphic.replace(graphic.find("parametric"), 10, "graphic");
    take("g", graphic, 10, "t");
    EXPECT_FALSE(stored("g"));
    EXPECT_FALSE(applier->ledger.presets.contains("g"));
    EXPECT_TRUE(waiting().empty());

    // A deletion of a preset the daemon does not have (404) is done.
    applier->ledger.applied([] { Preset p; p.id = "ghost"; return p; }(), 3, std::nullopt);
    korvel::app::testing::run(main, applier->remove("ghost"));
    EXPECT_FALSE(applier->ledger.presets.contains("ghost"));
    EXPECT_TRUE(waiting().empty());

    applier->retired = true;
    take("r", record("r", -2), 10, "t");
    EXPECT_FALSE(stored("r"));
    ASSERT_EQ(waiting().size(), 1u);  // queued in the old ledger only
}
