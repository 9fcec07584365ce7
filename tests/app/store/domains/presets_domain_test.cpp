// The presets domain alone with the domains of the draft it reads (see `DraftDomains`):
// choosing a preset switches at once and sends the selection through the draft sync; a new
// preset is numbered, listed, selected and saved with its selection; a failed save is
// reported and leaves the draft as it is; a deletion takes the history that refers to it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/store/domains/draft_domains.h"
#include "tests/app/store/preset_values.h"

using namespace korvel::app;
using korvel::app::testing::band;
using korvel::app::testing::preset;

namespace {

struct PresetsAlone : ::testing::Test, korvel::app::testing::DraftDomains {
    static nlohmann::json body(const std::string& line) { return nlohmann::json::parse(line.substr(line.find('{'))); }
};

}  // namespace

TEST_F(PresetsAlone, ChoosingAListedPresetSwitchesAtOnceAndSendsTheSelectionOnce) {
    presets.addListed(preset("a", {band(100, 2)}));
    presets.addListed(preset("b", {band(200, -1)}));
    EXPECT_EQ(presets.choose("missing"), std::nullopt);  // not listed: nothing changes
    EXPECT_EQ(presets.userChoices().peek(), 0);
    EXPECT_TRUE(sent().empty());

    ASSERT_TRUE(presets.choose("b"));
    EXPECT_EQ(presets.selectedID().peek(), "b");
    EXPECT_EQ(presets.draft().peek(), preset("b", {band(200, -1)}));
    EXPECT_EQ(presets.lastSelected().peek().at(Kind::parametric), "b");
    EXPECT_EQ(presets.userChoices().peek(), 1);
    EXPECT_EQ(presets.switchCount().peek(), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{R"(POST /presets/select {"id":"b"})"}));
    EXPECT_TRUE(presets.saving().peek());
    answer(200, "{}");
    EXPECT_FALSE(presets.saving().peek());
    EXPECT_EQ(sent().size(), 1u);  // nothing more to send
    EXPECT_TRUE(shared.reported.empty());
}

TEST_F(PresetsAlone, ANewPresetIsNumberedAmongTheKindsOwnListedSelectedAndSavedWithItsSelection) {
    Preset builtin = preset("flat");
    builtin.builtin = true;
    presets.addListed(builtin);
    presets.addListed(preset("mine"));
    choices.newPreset();
    const auto& made = presets.draft().peek();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "My Preset 2");  // one own parametric preset before it
    EXPECT_FALSE(made->builtin);
    EXPECT_EQ(presets.selectedID().peek(), made->id);
    EXPECT_EQ(presets.presets().peek().back(), *made);
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].starts_with("POST /presets {"));
    EXPECT_EQ(body(requests[0])["id"], made->id);
    EXPECT_EQ(body(requests[0])["select"], true);  // the save also selects it on the daemon
    EXPECT_EQ(presets.savingID(), made->id);

    choices.newPreset(Kind::graphic);
    EXPECT_EQ(presets.draft().peek()->name, "My Preset 1");  // no own graphic preset yet
    EXPECT_EQ(presets.draft().peek()->bands.size(), 10u);
}

TEST_F(PresetsAlone, AFailedSaveIsReportedReadAgainAndLeavesTheDraftAsItWas) {
    choices.newPreset();
    const Preset made = *presets.draft().peek();
    answer(500, R"({"error":"disk full"})");
    EXPECT_FALSE(presets.saving().peek());
    EXPECT_FALSE(presets.savingID());
    EXPECT_EQ(presets.draft().peek(), made);
    EXPECT_EQ(shared.reported.size(), 1u);
    EXPECT_EQ(resyncs, 1);  // what the daemon holds is read again
    EXPECT_FALSE(presets.dirty().peek());
}

TEST_F(PresetsAlone, ADeletedPresetTakesItsListingSelectionAndTheHistoryThatRefersToIt) {
    presets.addListed(preset("a"));
    presets.addListed(preset("b"));
    presets.choose("a");
    answer(200, "{}");
    ASSERT_TRUE(presets.draft().peek());
    editing.editorOpened();
    ASSERT_TRUE(editing.edit(false, [](Preset& p) { p.bands.push_back(band(1000, 3)); }));
    ASSERT_TRUE(editing.canUndo());
    presets.deleted(preset("b"));  // neither selected nor in the history: the history stays
    EXPECT_TRUE(editing.canUndo());
    EXPECT_EQ(presets.presets().peek().size(), 1u);

    presets.deleted(*presets.draft().peek());
    EXPECT_TRUE(presets.presets().peek().empty());
    EXPECT_EQ(presets.selectedID().peek(), "");
    EXPECT_FALSE(presets.dirty().peek());  // nothing of it is left to save
    EXPECT_FALSE(presets.lastSelected().peek().contains(Kind::parametric));
    EXPECT_FALSE(editing.canUndo());
}
