// Presets, bands, headphone corrections and the export records.
#include <unordered_set>

#include <gtest/gtest.h>

#include "app/wire/headphone.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"
#include "app/wire/preset_list.h"
#include "tests/app/wire_cases.h"

using namespace korvel::app;
using namespace korvel::app::testing;

namespace {

// A band of type 0 with q and channels unset, so a test that starts from it differs only in what
// it changes afterwards.
Band peak(double frequency, double gain) {
    return Band{0, false, frequency, gain, 1.0, std::nullopt, std::nullopt};
}

// Frequency, gain and width are held fixed, so the code is all that varies between these bands.
Band typed(std::int64_t code) {
    Band b = peak(1000, 0);
    b.type = code;
    return b;
}

// Everything not named here keeps the default of Preset: auto preamp off, global 0 and no bands.
// Several expectations below rest on those defaults.
Preset named(std::string id, std::string name, Kind kind = Kind::parametric, bool builtin = false) {
    Preset p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.kind = kind;
    p.builtin = builtin;
    return p;
}

}  // namespace

TEST(WirePresets, BandsKeepWhatTheyCarry) {
    struct Case {
        const char* in;
        Band expected;
        const char* out;
    };
    // Absence and emptiness stay apart: a null `q` is written back as no key, while an empty
    // `channels` list is written back as []. A type sent as 5.0 is whole, so it is read as 5 and
    // written without a fraction.
    const Case cases[] = {
        // A code the application does not offer is kept; 1.0 is the integer 1.
        {R"({"type":42,"bypass":false,"frequency":1000,"gain":-3.5,"bandwidth":1.0,"q":null})",
         {42, false, 1000, -3.5, 1, std::nullopt, std::nullopt},
         R"({"type":42,"bypass":false,"frequency":1000.0,"gain":-3.5,"bandwidth":1.0})"},
        {R"({"type":5.0,"bypass":true,"frequency":80,"gain":0,"bandwidth":0.5,"q":0.7,"channels":[],"x":1})",
         {5, true, 80, 0, 0.5, 0.7, std::vector<std::int64_t>{}},
         R"({"type":5,"bypass":true,"frequency":80.0,"gain":0.0,"bandwidth":0.5,"q":0.7,"channels":[]})"},
        {R"({"type":9,"bypass":false,"frequency":100,"gain":4,"bandwidth":1,"channels":[1]})",
         {9, false, 100, 4, 1, std::nullopt, std::vector<std::int64_t>{1}},
         R"({"type":9,"bypass":false,"frequency":100.0,"gain":4.0,"bandwidth":1.0,"channels":[1]})"},
    };
    for (const Case& c : cases) roundTrips(c.in, c.expected, c.out);

    refuses<Band>(R"({"type":0,"bypass":false,"frequency":1,"gain":0})", "missing key `bandwidth`");
    // The type must be a whole number that fits its integer. 0.5 is not rounded, and 1e30 further
    // down is refused as out of range and not clamped.
    refuses<Band>(R"({"type":0.5,"bypass":false,"frequency":1,"gain":0,"bandwidth":1})", "type");
    refuses<Band>(R"({"type":0,"bypass":0,"frequency":1,"gain":0,"bandwidth":1})", "bypass");
    refuses<Band>(R"({"type":0,"bypass":false,"frequency":"1","gain":0,"bandwidth":1})", "frequency");
    refuses<Band>(R"({"type":1e30,"bypass":false,"frequency":1,"gain":0,"bandwidth":1})", "out of range");
    refuses<Band>(R"({"type":0,"bypass":false,"frequency":1,"gain":0,"bandwidth":1,"channels":[0.5]})",
                  "channels[0]");

    // The same distinction holds in memory: a band with no channel list is unequal to one whose
    // list is empty.
    Band none = peak(100, 1), empty = none;
    empty.channels = std::vector<std::int64_t>{};
    EXPECT_NE(none, empty);
}

TEST(WirePresets, AFilterTypeExistsOnlyForTheSixOfferedCodes) {
    const std::pair<std::int64_t, FilterType> offered[] = {{0, FilterType::peak},      {3, FilterType::lowPass},
                                                           {4, FilterType::highPass},  {6, FilterType::notch},
                                                           {9, FilterType::lowShelf},  {10, FilterType::highShelf}};
    // Each offered code is checked by both routes, the free function and the band's own filter(),
    // which must agree.
    for (auto [code, type] : offered) {
        EXPECT_EQ(filterType(code), type);
        EXPECT_EQ(typed(code).filter(), type);
    }
    // The two routes part here: filterType() says nullopt, but Band::filter() falls back to peak.
    // A caller who must tell code 42 from a real peak has to look at `type`, which keeps the raw
    // number.
    for (std::int64_t code : {1, 2, 5, 7, 8, 11, 42, -1}) {
        EXPECT_EQ(filterType(code), std::nullopt) << code;
        EXPECT_EQ(typed(code).filter(), FilterType::peak) << code;
    }
    // The list of types has an order of its own, separate from the codes: notch is last although
    // its code 6 is below high shelf's 10.
    EXPECT_EQ(allFilterTypes.front(), FilterType::peak);
    EXPECT_EQ(allFilterTypes.back(), FilterType::notch);
}

TEST(WirePresets, APresetIsReadStrictlyAndWrittenWithoutAbsentMembers) {
    Preset flat = named("flat", "Flat");
    flat.autoPreamp = true;
    flat.bands = {peak(1000, 2)};
    // The null description and the unknown `extra` both vanish on writing, and whole numbers in
    // the double members come back with a fraction, as 0.0 and 1000.0.
    roundTrips(
        R"({"id":"flat","name":"Flat","kind":"parametric","auto_preamp":true,"builtin":false,"description":null,
            "global":0,"bands":[{"type":0,"bypass":false,"frequency":1000,"gain":2,"bandwidth":1}],"extra":[1]})",
        flat,
        R"({"id":"flat","name":"Flat","kind":"parametric","auto_preamp":true,"builtin":false,"global":0.0,
            "bands":[{"type":0,"bypass":false,"frequency":1000.0,"gain":2.0,"bandwidth":1.0}]})");

    Preset rock = named("rock", "Rock", Kind::graphic, true);
    rock.description = "Punchy.";
    rock.tip = "Try the shelf.";
    // The positions are type, frequency, words and replaces, the same order as the keys of a tip
    // band.
    rock.tipBands = std::vector<TipBand>{{9, 100, "shelf", true}};
    rock.global = -2;
    roundTrips(R"({"id":"rock","name":"Rock","kind":"graphic","auto_preamp":false,"builtin":true,
                   "description":"Punchy.","tip":"Try the shelf.",
                   "tip_bands":[{"type":9,"frequency":100,"words":"shelf","replaces":true}],"global":-2,"bands":[]})",
               rock,
               R"({"id":"rock","name":"Rock","kind":"graphic","auto_preamp":false,"builtin":true,
                   "description":"Punchy.","tip":"Try the shelf.",
                   "tip_bands":[{"type":9,"frequency":100.0,"words":"shelf","replaces":true}],"global":-2.0,
                   "bands":[]})");

    // These members stand without braces so each case can close the object or append its own
    // `builtin`. That key is the one left out, and neither its absence nor a null is read as
    // false.
    const char* base = R"("id":"a","name":"A","kind":"parametric","auto_preamp":false,"global":0,"bands":[])";
    refuses<Preset>(std::string("{") + base + "}", "missing key `builtin`");
    refuses<Preset>(std::string("{") + base + R"(,"builtin":null})", "builtin");
    // The kind is matched by exact case, so "Graphic" is refused where "graphic" would be read.
    refuses<Preset>(R"({"id":"a","name":"A","kind":"Graphic","auto_preamp":false,"builtin":false,"global":0,"bands":[]})",
                    "kind");
    refuses<Preset>(R"({"id":"a","name":"A","kind":"graphic","auto_preamp":false,"builtin":false,"global":0,
                        "bands":[{"type":0}]})",
                    "bands[0]");
    // One bad preset fails the whole list.
    refuses<std::vector<Preset>>(std::string("[{") + base + R"(,"builtin":false},{)" + base + "}]",
                                 "missing key `builtin` at [1]");
}

TEST(WirePresets, EqualityAndHashFollowEveryMember) {
    Preset a = named("a", "A");
    a.bands = {peak(100, 1), peak(200, 2)};
    Preset b = a;
    // Only one flag in the second band differs, which shows that equality goes down into the
    // bands.
    b.bands[1].bypass = true;
    EXPECT_NE(a, b);

    Preset zero = a, negativeZero = a;
    zero.global = 0.0;
    negativeZero.global = -0.0;
    EXPECT_EQ(zero, negativeZero);
    // Presets that compare equal must hash equally, so the sign of a zero preamp may not reach the
    // hash.
    EXPECT_EQ(std::hash<Preset>{}(zero), std::hash<Preset>{}(negativeZero));

    Preset nan = a;
    nan.global = std::numeric_limits<double>::quiet_NaN();
    // A NaN is unequal even to itself, and member-wise equality passes that on: a preset holding
    // one does not equal itself, so a search by value would not find it.
    EXPECT_NE(nan, nan);

    std::unordered_set<Preset> set{a, b, zero};
    // Three go in and two stay. `zero` only restates the default global, which makes it equal to
    // `a`, while `b` differs by its bypassed band.
    EXPECT_EQ(set.size(), 2u);
}

TEST(WirePresets, AnUpsertIsThePresetWithSelectBesideItsMembers) {
    Preset p = named("mine", "Mine");
    // `select` sits at the same level as the preset's keys, not around or under them, and comes
    // after the bands.
    encodes(Upsert{p, true},
            R"({"id":"mine","name":"Mine","kind":"parametric","auto_preamp":false,"builtin":false,"global":0.0,
                "bands":[],"select":true})");
    // A value that cannot cross the wire is refused rather than sent as null.
    p.global = std::numeric_limits<double>::infinity();
    // JSON has no way to write infinity, so encoding throws and the caller must be ready for that
    // on an upsert.
    EXPECT_THROW(json::encode(Upsert{p, false}), json::CodingError);
}

TEST(WirePresets, TheListLookups) {
    const std::string edited = "Rock (Edited)";
    // Four rows share the edited name and differ only in kind or in being built in, so the name
    // alone cannot settle the lookup below.
    std::vector<Preset> list = {named("A", edited), named("B", edited, Kind::graphic), named("C", edited),
                                named("D", edited, Kind::parametric, true), named("E", "Other")};
    Preset rock = named("rock", "Rock", Kind::parametric, true);
    ASSERT_NE(editedCopy(list, rock), nullptr);
    // For the built-in Rock the lookup wants a preset named "Rock (Edited)" of the same kind that
    // is not built in. A and C both fit and the later one, C, wins; B is graphic and D is built
    // in.
    EXPECT_EQ(editedCopy(list, rock)->id, "C");
    rock.kind = Kind::graphic;
    // With the kind changed to graphic, B is the only row that fits.
    EXPECT_EQ(editedCopy(list, rock)->id, "B");
    EXPECT_EQ(editedCopy(list, named("x", "Jazz")), nullptr);

    EXPECT_EQ(presetIds(list), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(playingPreset(list, "E")->name, "Other");
    // An id that has left the list gives a null pointer, so callers have to check before reading
    // the preset.
    EXPECT_EQ(playingPreset(list, "gone"), nullptr);
}

// A list made from another by one row knows which: the others stay the other list's rows,
// and only the list it was made from (not one made from that, nor an equal copy) is its base.
TEST(WirePresets, AListMadeByReplacingOneRowKnowsItsPlaceInTheListItWasMadeFrom) {
    const PresetList base(std::vector<Preset>{named("a", "A"), named("b", "B"), named("c", "C")});
    auto row = [](const char* id, const char* name) { return std::make_shared<const Preset>(named(id, name)); };
    // replaced() returns a new list and leaves its source as it was. Here `once` is `base` with
    // row 1 exchanged and `twice` is `once` with row 2 exchanged, so their expected answers are 1
    // against `base` and 2 against `once`.
    const PresetList once = base.replaced(1, row("b", "B2"));
    const PresetList twice = once.replaced(2, row("c", "C2"));
    const PresetList renumbered = base.replaced(1, row("x", "X"));
    const PresetList copy(std::vector<Preset>{named("a", "A"), named("b", "B"), named("c", "C")});
    EXPECT_EQ(once.replacedFrom(base), std::optional<std::size_t>(1));
    EXPECT_EQ(twice.replacedFrom(once), std::optional<std::size_t>(2));
    EXPECT_EQ(twice.replacedFrom(base), std::nullopt);
    EXPECT_EQ(renumbered.replacedFrom(base), std::nullopt);  // another id: its index was made anew
    EXPECT_EQ(once.replacedFrom(copy), std::nullopt);
    // A list does not count as made from itself: nothing was replaced, so there is no row to name.
    EXPECT_EQ(base.replacedFrom(base), std::nullopt);
    EXPECT_EQ(once.row(0), base.row(0));
    EXPECT_EQ(once.row(2), base.row(2));
    // The new row kept the id "b", so looking that id up still leads to position 1.
    EXPECT_EQ(once.indexOf("b"), std::optional<std::size_t>(1));
}

TEST(WireHeadphones, SearchHitsFitsAndCurves) {
    Headphone alpha{"Alpha One", "Bench Lab", "bench/Alpha One"};
    // The search hit's `rank` is ignored on reading and does not come back on writing.
    roundTrips(R"([{"name":"Alpha One","source":"Bench Lab","path":"bench/Alpha One","rank":3}])",
               std::vector<Headphone>{alpha}, R"([{"name":"Alpha One","source":"Bench Lab","path":"bench/Alpha One"}])");
    EXPECT_EQ(alpha.importDescription(), "AutoEq correction for Alpha One, measured by Bench Lab.");
    // A single hit without its source refuses the whole list of results.
    refuses<std::vector<Headphone>>(R"([{"name":"A","source":"S","path":"p"},{"name":"B","path":"q"}])", "source");

    Headphone renamed = alpha;
    renamed.name = "Alpha 1";
    EXPECT_NE(alpha, renamed);
    // The id does not depend on the display name, so a renamed headphone keeps its identity.
    // Equality does look at the name, so the two answer different questions.
    EXPECT_EQ(alpha.id(), renamed.id());

    // Zero bass and tilt are still written: the fit request names all three keys every time.
    encodes(AutoEqFit{"bench/Alpha One", 0, 0}, R"({"path":"bench/Alpha One","bass":0.0,"tilt":0.0})");

    roundTrips(R"({"global":-4.5,"bands":[]})", FittedCurve{-4.5, {}}, R"({"global":-4.5,"bands":[]})");
    refuses<FittedCurve>(R"({"global":-4.5,"bands":[{"type":0}]})", "bands[0]");
    Preset draft = named("d", "Draft");
    draft.bands = {peak(100, 3)};
    // Fitting replaces the draft's bands instead of adding to them: the curve has none, so the 100
    // Hz band is gone. It also takes over the curve's global and turns auto preamp on, which
    // named() had left off.
    Preset fitted = applyFit(draft, FittedCurve{-4.5, {}});
    EXPECT_TRUE(fitted.bands.empty());
    EXPECT_EQ(fitted.global, -4.5);
    EXPECT_TRUE(fitted.autoPreamp);
}

TEST(WireExports, FormatsAndBaseNames) {
    EXPECT_EQ(rawValue(ExportFormat::apo), "apo");
    EXPECT_EQ(rawValue(ExportFormat::graphiceq), "graphiceq");
    EXPECT_EQ(rawValue(ExportFormat::korvel), "korvel");
    EXPECT_EQ(panelTitle(ExportFormat::korvel), "korvel Preset (.korvel)");
    struct Case {
        ExportFormat format;
        const char* filename;
        const char* base;
    };
    // The ending removed depends on the format. Read as graphiceq, "Warm GraphicEQ.txt" loses its
    // whole suffix and gives "Warm"; read as apo, only .txt goes and "Warm GraphicEQ" is left. The
    // .korvel ending matches in either case, and a name without it is returned unchanged.
    const Case cases[] = {{ExportFormat::graphiceq, "Warm GraphicEQ.txt", "Warm"},
                          {ExportFormat::apo, "Warm GraphicEQ.txt", "Warm GraphicEQ"},
                          {ExportFormat::apo, "Warm ParametricEQ.txt", "Warm"},
                          {ExportFormat::korvel, "Warm.korvel", "Warm"},
                          {ExportFormat::korvel, "Warm.KORVEL", "Warm"},
                          {ExportFormat::korvel, "Warm", "Warm"}};
    for (const Case& c : cases) EXPECT_EQ(exportBaseName(c.format, c.filename), c.base) << c.filename;

    roundTrips(R"({"format":"apo","filename":"A ParametricEQ.txt","text":"Preamp: -1 dB\n"})",
               PresetExport{"apo", "A ParametricEQ.txt", "Preamp: -1 dB\n"},
               R"({"format":"apo","filename":"A ParametricEQ.txt","text":"Preamp: -1 dB\n"})");
    // An empty text is a value, but a null filename is not: the key must hold a string.
    refuses<PresetExport>(R"({"format":"apo","filename":null,"text":""})", "filename");
}

TEST(WireExports, ChoicesAreOfferedOnlyWhenTheyAgreeAndThePresetIsStillPressed) {
    auto ok = [](const char* filename) { return ExportOutcome{PresetExport{"x", filename, ""}}; };
    // An outcome holds either an export or the exception that took its place, so one failure can
    // sit among results that succeeded.
    auto failed = ExportOutcome{std::make_exception_ptr(std::runtime_error("no graphic export"))};
    PressedExport pressed{named("a", "A"), named("a", "A"), 0, 0};

    // One failed format does not withdraw the others: the two that succeeded share the base name
    // "A", so the choices are offered. With the second argument false the same results are held
    // back.
    ExportChoices agree{{ok("A ParametricEQ.txt"), failed, ok("A.korvel")}, pressed};
    EXPECT_TRUE(judge(agree, true).offered);
    EXPECT_FALSE(judge(agree, false).offered);
    EXPECT_EQ(judge(agree, false).message, std::string(rawValue(AppText::presetChangedDuringExport)));

    // The base names are A, A and B, so the exports do not describe one preset. The verdict
    // carries the same message as for a preset that is no longer pressed.
    ExportChoices differ{{ok("A ParametricEQ.txt"), ok("A GraphicEQ.txt"), ok("B.korvel")}, pressed};
    EXPECT_EQ(judge(differ, true).message, std::string(rawValue(AppText::presetChangedDuringExport)));

    auto first = std::make_exception_ptr(std::runtime_error("first"));
    // When every format failed there is nothing to compare, and the verdict hands on the first
    // outcome's exception. Equality of exception pointers means the very same exception object,
    // not one with an equal message.
    ExportChoices none{{first, failed, failed}, pressed};
    ChoicesVerdict verdict = judge(none, true);
    EXPECT_FALSE(verdict.offered);
    EXPECT_EQ(verdict.error, first);
}

TEST(WireExports, ThePressedPresetMatchesItsStoredCopy) {
    Preset pressed = named("a", "A");
    pressed.autoPreamp = true;
    pressed.global = -3;
    Preset stored = pressed;
    stored.global = -5;  // the daemon chose another preamp
    // With auto preamp on in both, the global is left out of the comparison, so -5 against -3
    // still matches. Once the stored copy has it off, the two no longer match.
    EXPECT_TRUE(matchesStored(stored, pressed));
    stored.autoPreamp = false;
    EXPECT_FALSE(matchesStored(stored, pressed));

    PresetList list(std::vector<Preset>{pressed});
    // The record notes the two numbers 2 and 1 as they stood at the press. The checks below change
    // one thing at a time: the first number, the second, the flag, then the list.
    PressedExport record{pressed, pressed, 2, 1};
    EXPECT_TRUE(stillPressed(record, {2, 1, false, &list}));
    EXPECT_FALSE(stillPressed(record, {3, 1, false, &list}));  // sent again, even if equal now
    EXPECT_FALSE(stillPressed(record, {2, 2, false, &list}));
    EXPECT_FALSE(stillPressed(record, {2, 1, true, &list}));
    // Even with matching numbers the preset must still be found in the list, so an empty list ends
    // the press.
    PresetList empty;
    EXPECT_FALSE(stillPressed(record, {2, 1, false, &empty}));
}

TEST(WireExports, WaitsForASaveResumeOnceEach) {
    Preset a = named("a", "A"), b = named("b", "B");
    std::vector<PressedSave> forA, forB;
    // Declared after the vectors its callbacks write to, so it is destroyed before them.
    PressedWaits waits;
    waits.wait(a, [&](PressedSave s) { forA.push_back(s); });
    waits.wait(b, [&](PressedSave s) { forB.push_back(s); });
    // Builds the record for a save that landed. The waits call for it only with a stored copy in
    // hand, which is why it takes both presets.
    auto record = [](const Preset& pressed, const Preset& stored) { return PressedExport{pressed, stored, 1, 0}; };

    // Only the waiter for the saved preset is resumed: forA gains one entry while the wait for `b`
    // stays pending and forB is still empty.
    waits.saved(a, a, record);
    ASSERT_EQ(forA.size(), 1u);
    EXPECT_EQ(forA[0].outcome, PressedSave::Case::landed);
    EXPECT_TRUE(forB.empty());

    // No stored copy means the save did not go through, and the waiter hears of it as failed()
    // instead of being left waiting.
    waits.saved(b, std::nullopt, record);
    ASSERT_EQ(forB.size(), 1u);
    EXPECT_EQ(forB[0], PressedSave::failed());

    // Both presets have to wait again, since a wait is used up by its first answer.
    waits.wait(a, [&](PressedSave s) { forA.push_back(s); });
    waits.wait(b, [&](PressedSave s) { forB.push_back(s); });
    Preset changedB = b;
    changedB.global = 1;
    // idle() settles whatever is still waiting by looking in the list. `a` is stored as pressed
    // and lands; `b` is stored with a global of 1 where 0 was pressed, and with auto preamp off
    // that is a mismatch, so it ends as never().
    waits.idle(PresetList(std::vector<Preset>{a, changedB}), record);
    EXPECT_EQ(forA.back().outcome, PressedSave::Case::landed);
    EXPECT_EQ(forB.back(), PressedSave::never());
    // No wait outlives idle(): the one that landed and the one that did not are both removed.
    EXPECT_EQ(waits.size(), 0u);
}

TEST(WireDeletions, CleanupsCountAndNeverGoBelowZero) {
    // The second number is taken off the first, so 3 and 1 leave 2. With 1 and 3 the result stops
    // at 0 and does not become -2.
    EXPECT_EQ(DeleteCleanup::counted(3, 1), (DeleteCleanup{2, false, false}));
    EXPECT_EQ(DeleteCleanup::counted(1, 3), (DeleteCleanup{0, false, false}));
    EXPECT_TRUE(DeleteCleanup::stale().unread);
    // The kept preset carries the daemon's refusal, while the deleted one has none and fills the
    // two members after it, along with a count of 2.
    PresetDeletion kept{"a", "A", "The daemon refused.", std::nullopt, std::nullopt, 0, false};
    PresetDeletion deleted{"a", "A", std::nullopt, "Flat", std::string(unnamedOutput), 2, false};
    EXPECT_NE(kept, deleted);
}
