// Manage Presets' list, its multi-selection and the sentences of the delete question and
// of the notes after a deletion.
#include <gtest/gtest.h>

#include "app/ui/manage_presets/manage_presets_model.h"

namespace korvel::app::ui {
namespace {
namespace manage_presets_model_test {

// Builds a preset whose name follows from its id, so "p1" is named "Preset p1". The defaults give
// one of the user's own parametric presets; a test names a kind or `builtin` only where that
// matters.
Preset preset(const std::string& id, Kind kind = Kind::parametric, bool builtin = false) {
    Preset p;
    p.id = id;
    p.name = "Preset " + id;
    p.kind = kind;
    p.builtin = builtin;
    return p;
}

// The input order is mixed on purpose: "g1" comes first in the list but its section comes second.
// The built-in "b" is parametric too, so counting it would make the first section three presets
// instead of two.
TEST(ManagePresetsList, OwnPresetsInSectionsParametricFirst) {
    const PresetList list = std::vector<Preset>{preset("g1", Kind::graphic), preset("b", Kind::parametric, true), preset("p1"),
                                                preset("p2"), preset("gb", Kind::graphic, true)};
    const auto sections = ManagePresetsList::sections(list);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].heading, "Parametric presets");
    EXPECT_EQ(sections[0].presets.size(), 2u);
    EXPECT_EQ(sections[1].heading, "10-band presets");
    EXPECT_EQ(sections[1].presets.front()->id, "g1");
    EXPECT_EQ(sections[1].presets.front(), list.row(0));  // the list's own row, not a copy
    // Built-in presets alone give no sections at all, not sections with a heading and no rows. The
    // sections point into their list, so only `empty()` is asked of this one, whose list is a
    // temporary.
    EXPECT_TRUE(ManagePresetsList::sections(std::vector<Preset>{preset("b", Kind::parametric, true)}).empty());
}

// The clicks on `s` build on each other: each expected set depends on the anchor and ids the click
// before left behind, so their order matters.
TEST(ListSelection, ClicksSpanToggleAndMove) {
    const std::vector<std::string> order{"a", "b", "c", "d", "e"};
    ListSelection s;
    s.click("b", order, Qt::NoModifier);
    s.click("d", order, Qt::ShiftModifier);
    EXPECT_EQ(s.ids, (std::set<std::string>{"b", "c", "d"}));
    EXPECT_EQ(s.anchor, "b");
    s.click("a", order, Qt::ShiftModifier);  // re-spans from the same anchor
    EXPECT_EQ(s.ids, (std::set<std::string>{"a", "b"}));
    // A Control-click adds to the span and moves the anchor from "b" to the clicked row, which the
    // last Shift-click then spans from.
    s.click("e", order, Qt::ControlModifier);
    EXPECT_EQ(s.ids, (std::set<std::string>{"a", "b", "e"}));
    s.click("e", order, Qt::ControlModifier);  // toggled off, still the anchor
    EXPECT_EQ(s.ids, (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(s.anchor, "e");
    // The span from anchor "e" to "c" is c, d, e; joined with the a, b already picked it gives all
    // five. Shift alone would have replaced them.
    s.click("c", order, Qt::ShiftModifier | Qt::ControlModifier);  // adds the span
    EXPECT_EQ(s.ids, (std::set<std::string>{"a", "b", "c", "d", "e"}));

    ListSelection keys;
    // With no cursor yet, a move down lands on the first row and a move up, as for `up` below, on
    // the last.
    keys.move(1, order, false);
    EXPECT_EQ(keys.ids, std::set<std::string>{"a"});
    keys.move(-1, order, false);  // stays at the top
    EXPECT_EQ(keys.cursor, "a");
    keys.move(1, order, true);
    keys.move(1, order, true);
    EXPECT_EQ(keys.ids, (std::set<std::string>{"a", "b", "c"}));
    ListSelection up;
    up.move(-1, order, true);  // no anchor: only the target
    EXPECT_EQ(up.ids, std::set<std::string>{"e"});
    EXPECT_EQ(up.anchor, "e");

    ListSelection none;
    // An empty list leaves anchor and cursor unset, so the move after it has no row to land on and
    // picks nothing.
    none.selectAll({});
    EXPECT_FALSE(none.anchor || none.cursor);
    none.move(1, {}, false);
    EXPECT_TRUE(none.ids.empty());
}

TEST(ManagePresetsList, ButtonQuestionAndNoteTexts) {
    EXPECT_EQ(ManagePresetsList::deleteTitle(0), "Delete");
    EXPECT_EQ(ManagePresetsList::deleteTitle(1), "Delete 1 Preset");
    EXPECT_EQ(ManagePresetsList::deleteTitle(3), "Delete 3 Presets");
    EXPECT_EQ(ManagePresetsList::confirmTitle(1), "Delete 1 preset?");
    EXPECT_EQ(ManagePresetsList::confirmTitle(3), "Delete 3 presets?");
    EXPECT_EQ(ManagePresetsList::confirmMessage(3, 0), "This can't be undone.");
    // The first number is how many presets go, the second how many of those are in use. With one
    // preset the sentence turns to "It's" in place of "1 of them".
    EXPECT_EQ(ManagePresetsList::confirmMessage(3, 2),
              "2 of them are used by Auto presets or as an output's correction. Those go back to your usual sound. This can't be undone.");
    EXPECT_EQ(ManagePresetsList::confirmMessage(1, 1),
              "It's used by an Auto preset or as an output's correction. That goes back to your usual sound. This can't be undone.");

    using D = ManagePresetsView::Deletion;
    // `both` carries a successor, a corrected output and two auto presets, so it yields three
    // notes. `kept` has a refusal, which yields its one note even though a successor is set.
    // `clean` has none of these and adds no note.
    D both{"x", "Mine", std::nullopt, "Flat", "Speakers", 2, false};
    D kept{"y", "Other", "The sound engine refused it.", "Flat", std::nullopt, 0, false};
    D clean{"z", "Clean"};
    EXPECT_EQ(ManagePresetsList::notes({both, kept, clean}),
              (std::vector<std::string>{"Mine was playing. Flat plays now.", "Mine corrected Speakers, which has no correction now.",
                                        "Mine was 2 auto presets. That music plays your selected preset now.",
                                        "Kept Other: The sound engine refused it."}));
}

TEST(ManagePresetsModel, KeysDeleteAndNotesDroppedWhenClosedMeanwhile) {
    // The store's side as the test plays it: "b" is in use, deletions wait for `finish`.
    struct Store final : ManagePresetsView {
        PresetList listed{std::vector<Preset>{preset("a"), preset("b"), preset("c")}};
        std::vector<std::vector<std::string>> asked;
        std::function<void(std::vector<Deletion>)> finish;
        const PresetList& presets() override { return listed; }
        std::string playingID() override { return {}; }
        bool inUse(const std::string& id) override { return id == "b"; }
        // Holds the callback instead of calling it, so the deletion stays under way until the test
        // calls `finish`.
        void deletePresets(std::vector<std::string> ids, std::function<void(std::vector<Deletion>)> done) override {
            asked.push_back(std::move(ids));
            finish = std::move(done);
        }
    } store;
    auto& asked = store.asked;
    ManagePresetsModel model(HeldView<ManagePresetsView>(store, nullptr));
    EXPECT_TRUE(model.key(Qt::Key_A, Qt::ControlModifier));
    // `key` returns false for keys it doesn't act on, here A without Control and Backspace with
    // it.
    EXPECT_FALSE(model.key(Qt::Key_A, Qt::NoModifier));
    EXPECT_FALSE(model.key(Qt::Key_Backspace, Qt::ControlModifier));
    EXPECT_EQ(model.inUse(), 1);
    // The key only raises the question; nothing reaches the store until `remove`.
    EXPECT_TRUE(model.key(Qt::Key_Delete, Qt::NoModifier));
    EXPECT_TRUE(model.confirming.peek());
    model.remove();
    model.remove();  // a second deletion waits for the first
    ASSERT_EQ(asked, (std::vector<std::vector<std::string>>{{"a", "b", "c"}}));
    EXPECT_TRUE(model.deleting.peek());
    model.closed();
    // The list changes before the deletion reports back. Of the three picked ids only "b" is still
    // listed, so it alone stays picked.
    store.listed = std::vector<Preset>{preset("b")};
    // This result names a successor, which would make a note if the window were still open.
    // `deleting` is cleared all the same.
    store.finish({ManagePresetsView::Deletion{"a", "A", std::nullopt, "B"}});
    EXPECT_TRUE(model.notes.peek().empty());
    EXPECT_EQ(model.selection.peek().ids, std::set<std::string>{"b"});
    EXPECT_FALSE(model.deleting.peek());
}

}  // namespace manage_presets_model_test
}  // namespace
}  // namespace korvel::app::ui
