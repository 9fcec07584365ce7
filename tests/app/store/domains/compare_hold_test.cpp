// The hold-to-compare alone with the domains of the draft it reads (see `DraftDomains`):
// nothing to compare until the draft differs from the preset as the editor opened it; a
// hold plays that preset on the daemon until released; a draft that leaves the held edits
// behind ends the hold.
#include <gtest/gtest.h>

#include "app/store/domains/compare_hold.h"
#include "tests/app/store/domains/draft_domains.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using korvel::app::testing::band;
using korvel::app::testing::preset;

namespace {

struct CompareAlone : ::testing::Test, korvel::app::testing::DraftDomains {
    int gainDrops = 0;
    CompareHold compare{shared, presets, editing, CompareHold::Around{drag, [] {}, [this] { ++gainDrops; }}};

    CompareAlone() {
        presets.addListed(preset("a", {band(100, 0)}));
        presets.choose("a");
        answer(200, "{}");
        editing.editorOpened();
        fake.shared->sent.clear();
    }
};

}  // namespace

TEST_F(CompareAlone, AHoldPlaysThePresetAsOpenedUntilReleasedOrTheEditsItHeldOverGo) {
    EXPECT_FALSE(compare.canCompare());  // nothing changed since the editor opened
    compare.hold();
    EXPECT_FALSE(compare.comparing().peek());
    EXPECT_TRUE(sent().empty());

    ASSERT_TRUE(editing.edit(false, [](Preset& p) { p.bands[0].gain = 4; }));
    answer(200, json::encode(*presets.draft().peek()));  // the edit's save
    fake.shared->sent.clear();
    ASSERT_TRUE(compare.canCompare());
    compare.hold();
    EXPECT_EQ(compare.comparing().peek(), preset("a", {band(100, 0)}));
    EXPECT_EQ(gainDrops, 1);
    const auto posted = sent();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(posted[0].starts_with("POST /presets/compare")) << posted[0];
    answer(200, "{}");
    compare.release();
    EXPECT_FALSE(compare.comparing().peek());
    EXPECT_EQ(sent().back(), "DELETE /presets/compare");
    answer(200, "{}");

    // Held again, a draft that no longer carries the held edits ends it.
    compare.hold();
    answer(200, "{}");
    ASSERT_TRUE(compare.comparing().peek());
    Preset other = *presets.draft().peek();
    other.bands[0].gain = 7;
    presets.showDraft(other);
    compare.draftChanged(presets.draft().peek());
    EXPECT_FALSE(compare.comparing().peek());
    EXPECT_EQ(sent().back(), "DELETE /presets/compare");
}
