// New presets, copies and the mode switch, with a scripted transport: what the new preset
// holds, how it is numbered, what it is sent as, and when the leave question comes first.
#include <gtest/gtest.h>

#include "app/store/curves.h"
#include "tests/app/store/held_store.h"
#include "tests/app/daemon_says.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/sources/presets_source.h"

using namespace korvel::app;
using namespace korvel::app::testing;

namespace {

struct StoreCreating : HeldStore {
    Preset own(std::string id, Kind kind) {
        Preset p = preset(std::move(id), {}, kind);
        return p;
    }
    // The kinds' own presets counted: built-ins and the other kind are not.
    std::vector<Preset> mixed() {
        return {builtin("flat"), builtin("g-flat", {}), own("p1", Kind::parametric), own("g1", Kind::graphic),
                own("g2", Kind::graphic), own("g3", Kind::graphic)};
    }
};

}  // namespace

TEST_F(StoreCreating, ANewPresetIsNumberedByItsKindsOwnPresetsAndUploadedAsTheSelection) {
    struct Case {
        const char* name;
        std::optional<Kind> asked;
        std::string onScreen;
        std::string expectName;
        Kind expectKind;
    };
    const Case cases[] = {
        {"graphic: three own graphic presets", Kind::graphic, "p1", "My Preset 4", Kind::graphic},
        {"parametric: one own parametric preset", Kind::parametric, "g1", "My Preset 2", Kind::parametric},
        {"no kind: the kind on screen", std::nullopt, "g2", "My Preset 4", Kind::graphic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto list = mixed();
        list[1].kind = Kind::graphic;
        listed(list, c.onScreen);
        const auto choicesBefore = store->presets.userChoices().peek();
        store->presetsSource()->newPreset(c.asked);
        const Preset& made = *store->presets.draft().peek();
        EXPECT_EQ(made.name, c.expectName);
        EXPECT_EQ(made.kind, c.expectKind);
        EXPECT_FALSE(made.builtin);
        EXPECT_TRUE(made.autoPreamp);
        EXPECT_EQ(store->presets.selectedID().peek(), made.id);
        EXPECT_EQ(store->presets.lastSelected().peek().at(c.expectKind), made.id);
        EXPECT_EQ(store->presets.presets().peek().back().id, made.id);
        EXPECT_EQ(store->presets.userChoices().peek(), choicesBefore + 1);
        // Sent once, by the draft sync, selecting it; no separate select.
        EXPECT_EQ(sent(), (std::vector<std::string>{"POST /presets"}));
        EXPECT_EQ(lastBody()["id"], made.id);
        EXPECT_EQ(lastBody()["select"], true);
        EXPECT_EQ(captured.back().name, "preset_created");
    }
}

TEST_F(StoreCreating, ANewGraphicPresetHasTenFlatPeaksAtTheGraphicFrequencies) {
    listed({own("p1", Kind::parametric)}, "p1");
    store->presetsSource()->newPreset(Kind::graphic);
    const Preset& made = *store->presets.draft().peek();
    EXPECT_EQ(made.name, "My Preset 1");
    std::vector<double> hz;
    for (const Band& b : made.bands) {
        hz.push_back(b.frequency);
        EXPECT_EQ(b.type, 0);
        EXPECT_EQ(b.gain, 0);
        EXPECT_FALSE(b.bypass);
        EXPECT_FALSE(b.q);
        EXPECT_FALSE(b.channels);
        EXPECT_EQ(b.bandwidth, Curves::graphicOctaves());
    }
    // ISO 266's octave-band series as the graphic equaliser rounds it.
    EXPECT_EQ(hz, (std::vector<double>{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000}));
}

TEST_F(StoreCreating, ADuplicateIsAnOwnCopyAndANameIsOneUndoableEditOfIt) {
    Preset b = builtin("flat", {band(100, 3), band(2000, -2)});
    b.tip = "A tip";
    b.global = -3;
    b.autoPreamp = false;
    listed({b}, "flat");
    store->presetsSource()->duplicate(std::nullopt);
    const Preset copy = *store->presets.draft().peek();
    EXPECT_NE(copy.id, "flat");
    EXPECT_EQ(copy.name, "Preset flat Copy");
    EXPECT_FALSE(copy.builtin);
    EXPECT_EQ(copy.bands, b.bands);
    EXPECT_EQ(copy.tip, b.tip);
    EXPECT_EQ(copy.global, -3);
    EXPECT_FALSE(store->editing.canUndo());
    saveAll();

    store->editing.editorOpened();
    store->presetsSource()->duplicate("Evening");
    EXPECT_EQ(store->presets.draft().peek()->name, "Evening");
    EXPECT_NE(store->presets.draft().peek()->id, copy.id);
    saveAll();
    EXPECT_EQ(lastBodyOf("POST /presets")["name"], "Evening");
    ASSERT_TRUE(store->editing.canUndo());  // the rename is the new preset's first edit
    store->editing.undo();
    EXPECT_EQ(store->presets.draft().peek()->name, "Preset flat Copy Copy");
}

TEST_F(StoreCreating, WithoutADraftADuplicateDoesNothingAndAsksNothing) {
    store->presetsSource()->duplicate("X");
    EXPECT_FALSE(store->presets.draft().peek());
    EXPECT_FALSE(store->editing.leaveQuestion().peek());
    EXPECT_TRUE(sent().empty());
}

TEST_F(StoreCreating, TheModeGoesToTheKindsLastThenFirstPresetElseMakesOne) {
    // To the kind on screen: nothing, even with unsaved edits (no question).
    listed({own("p1", Kind::parametric), own("p2", Kind::parametric)}, "p1");
    store->editing.editorOpened();
    store->edit(false, [](Preset& p) { p.bands.push_back(band(100, 2)); });
    saveAll();
    store->presetsSource()->setMode(Kind::parametric);
    EXPECT_FALSE(store->editing.leaveQuestion().peek());
    EXPECT_EQ(store->presets.selectedID().peek(), "p1");

    // To a kind with no presets: asked first, then a new one numbered 1.
    store->presetsSource()->setMode(Kind::graphic);
    ASSERT_TRUE(store->editing.leaveQuestion().peek());
    store->editing.answerLeave(EQStore::LeaveAnswer::save);
    main.runUntilIdle();
    const Preset made = *store->presets.draft().peek();
    EXPECT_EQ(made.kind, Kind::graphic);
    EXPECT_EQ(made.name, "My Preset 1");
    saveAll();

    // Back to parametric: the kind's last selection.
    store->presetsSource()->setMode(Kind::parametric);
    EXPECT_EQ(store->presets.selectedID().peek(), "p1");
    // A last selection that is gone (deleted elsewhere) leaves the mode as it was.
    const std::vector<Preset> all = store->presets.presets().peek();
    std::vector<Preset> without = all;
    std::erase_if(without, [&](const Preset& p) { return p.id == made.id; });
    daemonReads(*store, without);
    store->presetsSource()->setMode(Kind::graphic);
    EXPECT_EQ(store->presets.selectedID().peek(), "p1");
    // Listed again, it is the kind's last selection once more (the first listed one of a
    // kind without a last selection: below).
    daemonReads(*store, all);
    store->presetsSource()->setMode(Kind::graphic);
    EXPECT_EQ(store->presets.selectedID().peek(), made.id);
}

TEST_F(StoreCreating, WithNoPresetOnScreenOnlyTheGraphicModeSwitches) {
    daemonReads(*store, {own("g1", Kind::graphic)});
    store->presetsSource()->setMode(Kind::parametric);
    EXPECT_FALSE(store->presets.draft().peek());
    store->presetsSource()->setMode(Kind::graphic);
    EXPECT_EQ(store->presets.selectedID().peek(), "g1");
}

TEST_F(StoreCreating, ACancelledLeaveQuestionCreatesNothing) {
    listed({own("p1", Kind::parametric)}, "p1");
    store->editing.editorOpened();
    store->edit(false, [](Preset& p) { p.bands.push_back(band(100, 2)); });
    saveAll();
    const auto listedBefore = store->presets.presets().peek().size();
    store->presetsSource()->newPreset(std::nullopt);
    ASSERT_TRUE(store->editing.leaveQuestion().peek());
    store->editing.answerLeave(EQStore::LeaveAnswer::cancel);
    EXPECT_EQ(store->presets.presets().peek().size(), listedBefore);
    EXPECT_EQ(store->presets.selectedID().peek(), "p1");
}
