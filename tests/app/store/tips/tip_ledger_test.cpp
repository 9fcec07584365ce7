// The tip ledger on the user's defaults: the day it counts by, counted showings and the
// day a one-time tip was introduced, retirement by scope, bringing the one-time tips back,
// and the pick of which fired tip may show.
#include <gtest/gtest.h>

#include "app/store/tips/tip_ledger.h"
#include "app/store/tips/tips.h"
#include "tests/app/calendar_day.h"

namespace korvel::app {
namespace {
namespace tip_ledger_test {

using korvel::app::testing::localNoon;

const Tip& tip(const std::string& id) {
    const Tip* t = Tips::find(id);
    EXPECT_TRUE(t) << id;
    return *t;
}

ShownTip fired(const std::string& id, const std::string& key) {
    ShownTip s;
    s.tip = id;
    s.key = key;
    return s;
}

struct Ledger : ::testing::Test {
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    TipLedger on(int day) { return TipLedger(*defaults, localNoon(2026, 1, day)); }
};

TEST_F(Ledger, CountsShowingsByDayWithoutLeadingZerosAndNotesTheDayOfANewOneTimeTip) {
    TipLedger ledger = on(1);
    EXPECT_EQ(ledger.today(), "2026-1-1");
    ledger.shown("BND-13", true);
    EXPECT_EQ(defaults->text("tips.newDay"), "2026-1-1");
    EXPECT_EQ(ledger.count("BND-13"), 1);
    on(2).shown("BND-13", true);  // not new any more: the day stays
    EXPECT_EQ(defaults->text("tips.newDay"), "2026-1-1");
    EXPECT_EQ(on(2).count("BND-13"), 2);
    on(3).shown("PRE-03", false);
    EXPECT_EQ(defaults->text("tips.newDay"), "2026-1-1");
    EXPECT_EQ((*defaults->value("tips.days"))["BND-13"], "2026-1-2");
    // A stored value of the wrong type reads as empty and is written over.
    defaults->set("tips.shown", "garbage");
    EXPECT_EQ(on(3).count("BND-13"), 0);
    on(3).shown("BND-13", false);
    EXPECT_EQ(on(3).count("BND-13"), 1);
}

TEST_F(Ledger, RetirementFollowsEachScope) {
    on(1).shown("PRE-06|p1", false);
    EXPECT_TRUE(on(1).isRetired(tip("PRE-06"), "PRE-06|p1"));   // shown today
    EXPECT_FALSE(on(2).isRetired(tip("PRE-06"), "PRE-06|p1"));  // a new day
    for (int i = 0; i < 50; ++i) on(1).shown("PRE-03", false);
    EXPECT_FALSE(on(1).isRetired(tip("PRE-03")));  // no limit
    on(1).shown("BND-13", true);
    EXPECT_TRUE(on(1).isRetired(tip("BND-13")));
    defaults->set("tips.dismissed", std::vector<std::string>{"NEW-25", "PRE-03"});
    EXPECT_TRUE(on(1).isRetired(tip("NEW-25")));
    EXPECT_FALSE(on(1).isRetired(tip("PRE-03")));

    const std::string id = tip("SND-06").id;
    on(1).shown(id + "|U|eq,tone,loudness", true);
    EXPECT_TRUE(on(1).isRetired(tip(id), id + "|U|eq,tone"));
    EXPECT_FALSE(on(1).isRetired(tip(id), id + "|V|eq,tone"));
    defaults->set("tips.shown", nlohmann::json{{id + "|U|eq", 1}});
    EXPECT_FALSE(on(1).isRetired(tip(id), id + "|U|eq,tone"));
}

TEST_F(Ledger, ResetKeepsOnlyTheLastingTipsRecords) {
    const std::string corrected = tip("COR-01").id + "|U";
    on(1).shown("PRE-06|p1", false);
    on(1).shown("BND-13", true);
    on(1).shown(corrected, true);
    on(1).shown("XYZ-99", false);
    defaults->set("tips.dismissed", std::vector<std::string>{"NEW-25"});
    on(1).reset();
    EXPECT_EQ(*defaults->value("tips.shown"), (nlohmann::json{{"PRE-06|p1", 1}}));
    EXPECT_EQ(*defaults->value("tips.days"), (nlohmann::json{{"PRE-06|p1", "2026-1-1"}}));
    EXPECT_FALSE(defaults->texts("tips.dismissed"));
    EXPECT_FALSE(defaults->text("tips.newDay"));
}

TEST_F(Ledger, ThePickIntroducesOneOneTimeTipADayAndKeepsWhatIsOnScreen) {
    const std::vector<ShownTip> twoNew = {fired("BND-13", "BND-13"), fired("NEW-03", "NEW-03")};
    EXPECT_EQ(TipLedger::pick(twoNew, nullptr, {})->tip, "BND-13");
    TipLedger today = on(5);
    EXPECT_EQ(TipLedger::pick(twoNew, &today, {})->tip, "BND-13");
    today.shown("NEW-25", true);  // another one-time tip was introduced today
    EXPECT_FALSE(TipLedger::pick(twoNew, &today, {}));
    // Tomorrow one may come.
    TipLedger tomorrow = on(6);
    EXPECT_EQ(TipLedger::pick(twoNew, &tomorrow, {})->tip, "BND-13");
    // A one-time tip shown before (not retired) may show again the same day.
    defaults->set("tips.shown", nlohmann::json{{"NEW-03", 0}, {"NEW-25", 1}});
    const std::string cut = tip("COR-01").id;
    TipLedger again = on(5);
    EXPECT_FALSE(TipLedger::pick({fired(cut, cut + "|U")}, &again, {}));
    // While a one-time tip is on screen it stays and no other one-time tip shows, but a
    // lasting tip still does.
    const std::vector<ShownTip> mixed = {fired("BND-13", "BND-13"), fired("PRE-03", "PRE-03"),
                                         fired("NEW-03", "NEW-03")};
    EXPECT_EQ(TipLedger::pick(mixed, &again, {"NEW-03"})->tip, "PRE-03");
    EXPECT_EQ(TipLedger::pick({fired("NEW-03", "NEW-03")}, &again, {"NEW-03"})->tip, "NEW-03");
}

}  // namespace tip_ledger_test
}  // namespace
}  // namespace korvel::app
