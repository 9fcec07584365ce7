// Editing presets through the windows' source against the real korveld on loopback: an
// edit becomes the stored preset, undo and redo reach the daemon, new presets, copies and
// the mode switch become the daemon's selection, an AutoEq filter file goes in and comes
// out again, and deleting one and several presets leaves the daemon's list as the store
// shows it.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/preset_deletions.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/sources/presets_source.h"
#include "tests/app/korveld_fixture.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

struct PresetsOnKorveld : korvel::app::testing::KorveldTest {
    std::unique_ptr<EQStore> store;
    HeldView<PresetsView> source;
    Job loop;

    void SetUp() override {
        KorveldTest::SetUp();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        source = store->presetsSource();
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] { return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
        // The event stream follows once another client's selection shows (one made before
        // the stream opened is not heard).
        bool following = false;
        for (int i = 0; i < 20 && !following; ++i) {
            const std::string other = store->presets.presets().peek().at(1 + i % 2).id;
            using Body = std::map<std::string, std::string>;
            call<json::Value, Body>("POST", "/presets/select", Body{{"id", other}});
            following = main.runUntil([&] { return store->presets.selectedID().peek() == other; }, 500ms);
        }
        ASSERT_TRUE(following);
    }
    void TearDown() override {
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }
    std::optional<Preset> stored(const std::string& id) {
        for (const Preset& p : call<std::vector<Preset>>("GET", "/presets").reply)
            if (p.id == id) return p;
        return std::nullopt;
    }
    // A user preset of the daemon's, made through its import route and chosen.
    Preset made(const std::string& name) {
        using Body = std::map<std::string, std::string>;
        Preset p = call<Preset, Body>("POST", "/presets/import",
                                      Body{{"text", "Preamp: -1 dB\nFilter 1: ON PK Fc 1000 Hz Gain 0 dB Q 1.41\n"},
                                           {"name", name}})
                       .reply;
        EXPECT_TRUE(until([&] { return playingPreset(store->presets.presets().peek(), p.id) != nullptr; }))
            << p.id << " " << ::testing::PrintToString(presetIds(store->presets.presets().peek()));
        return p;
    }
    bool idle() { return !store->presets.saving().peek() && !store->presets.dirty().peek(); }
    std::string selected() { return call<EQState>("GET", "/state").reply.selected; }
    template <class T>
    std::optional<T> finish(Task<T> task) {
        auto out = std::make_shared<std::optional<T>>();
        spawn(main, [](Task<T> t, std::shared_ptr<std::optional<T>> o) -> Task<void> { *o = co_await std::move(t); }(
                        std::move(task), out));
        until([&] { return out->has_value(); });
        return *out;
    }
};

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The filters of an Equalizer APO text, as (type, Fc, gain, Q) lines.
std::vector<std::string> filters(const std::string& apo) {
    std::vector<std::string> out;
    std::istringstream lines(apo);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word, type, fc, gain, q;
        std::vector<std::string> w;
        while (words >> word) w.push_back(word);
        // "Filter N: ON TYPE Fc F Hz Gain G dB Q Q"
        if (w.size() < 12 || w[0] != "Filter" || w[2] != "ON") continue;
        char fixed[96];
        std::snprintf(fixed, sizeof fixed, "%s %.0f %.1f %.2f", w[3].c_str(), std::stod(w[5]), std::stod(w[8]),
                      std::stod(w[11]));
        out.push_back(fixed);
    }
    return out;
}

}  // namespace

TEST_F(PresetsOnKorveld, AnEditBecomesTheStoredPresetAndUndoAndRedoFollow) {
    const Preset bell = made("Bell");
    source->select(bell.id);
    ASSERT_TRUE(until([&] { return call<EQState>("GET", "/state").reply.selected == bell.id; }));
    source->editorOpened();
    ASSERT_TRUE(source->edit(false, [](Preset& p) { p.bands.at(0).gain = 6; }));
    ASSERT_TRUE(until([&] { return idle() && stored(bell.id)->bands.at(0).gain == 6; }));
    EXPECT_TRUE(source->hasChanges());
    EXPECT_TRUE(source->canUndo());

    source->undo();
    ASSERT_TRUE(until([&] { return idle() && stored(bell.id)->bands.at(0).gain == 0; }));
    EXPECT_TRUE(source->canRedo());
    source->redo();
    ASSERT_TRUE(until([&] { return idle() && stored(bell.id)->bands.at(0).gain == 6; }));

    // Saved: the stored state is the new baseline.
    auto saving = source->saveEdits(source->sessionRun());
    std::optional<bool> saved;
    spawn(main, [](Task<bool> t, std::optional<bool>& out) -> Task<void> { out = co_await std::move(t); }(
                    std::move(saving), saved));
    ASSERT_TRUE(until([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_FALSE(source->hasChanges());
    EXPECT_EQ(store->presets.draft().peek()->bands.at(0).gain, 6);
}

TEST_F(PresetsOnKorveld, DeletingOneAndSeveralPresetsLeavesTheDaemonsListAsShown) {
    const Preset one = made("One");
    const Preset two = made("Two");
    const Preset three = made("Three");
    source->select(one.id);
    ASSERT_TRUE(until([&] { return store->presets.selectedID().peek() == one.id; }));
    source->deleteSelected();
    ASSERT_TRUE(until([&] { return store->presetDeletions.running().empty() && !stored(one.id); }));
    EXPECT_FALSE(playingPreset(store->presets.presets().peek(), one.id));
    EXPECT_NE(store->presets.selectedID().peek(), one.id);
    EXPECT_EQ(store->presets.draft().peek()->id, call<EQState>("GET", "/state").reply.selected);

    std::optional<std::vector<PresetDeletion>> reports;
    spawn(main, [](Task<std::vector<PresetDeletion>> t, std::optional<std::vector<PresetDeletion>>& out) -> Task<void> {
        out = co_await std::move(t);
    }(source->deletePresets({two.id, three.id, one.id}), reports));
    ASSERT_TRUE(until([&] { return reports.has_value(); }));
    ASSERT_EQ(reports->size(), 2u);  // the one already gone is not tried
    EXPECT_FALSE((*reports)[0].kept);
    EXPECT_FALSE((*reports)[1].kept);
    EXPECT_FALSE(stored(two.id));
    EXPECT_FALSE(stored(three.id));
    EXPECT_EQ(presetIds(store->presets.presets().peek()), presetIds(call<std::vector<Preset>>("GET", "/presets").reply));
}

TEST_F(PresetsOnKorveld, NewPresetsCopiesAndTheModeBecomeTheDaemonsSelection) {
    const Preset bell = made("Bell");
    source->select(bell.id);
    ASSERT_TRUE(until([&] { return selected() == bell.id; }));

    source->newPreset(Kind::graphic);
    const Preset fresh = *store->presets.draft().peek();
    ASSERT_TRUE(until([&] { return idle() && stored(fresh.id) && selected() == fresh.id; }));
    const Preset kept = *stored(fresh.id);
    EXPECT_EQ(kept.kind, Kind::graphic);
    EXPECT_EQ(kept.name, "My Preset 1");
    EXPECT_EQ(kept.bands.size(), 10u);

    source->select(bell.id);
    ASSERT_TRUE(until([&] { return selected() == bell.id; }));
    source->duplicate(std::string("Evening"));
    const std::string copy = store->presets.draft().peek()->id;
    ASSERT_TRUE(until([&] { return idle() && stored(copy) && stored(copy)->name == "Evening"; }));
    EXPECT_EQ(selected(), copy);
    EXPECT_EQ(stored(copy)->bands, bell.bands);
    EXPECT_EQ(stored(bell.id)->name, "Bell");  // the original is untouched

    // The graphic mode goes back to the graphic preset last used.
    source->setMode(Kind::graphic);
    ASSERT_TRUE(until([&] { return selected() == fresh.id; }));
    EXPECT_EQ(store->presets.draft().peek()->id, fresh.id);
    EXPECT_EQ(presetIds(store->presets.presets().peek()), presetIds(call<std::vector<Preset>>("GET", "/presets").reply));
}

TEST_F(PresetsOnKorveld, AnAutoEqFilterFileGoesInAndComesOutWithTheSameFilters) {
    const std::filesystem::path file =
        std::filesystem::path(KORVEL_TEST_FIXTURES) / "autoeq" / "Sennheiser HD 650 ParametricEQ.txt";
    const std::string original = readAll(file);
    ASSERT_EQ(filters(original).size(), 10u);
    const auto before = presetIds(store->presets.presets().peek());
    source->importFile(file);
    // The import is chosen once the draft is a preset that was not there before.
    const auto isNew = [&](const std::string& id) { return std::find(before.begin(), before.end(), id) == before.end(); };
    ASSERT_TRUE(until([&] {
        return store->presets.presets().peek().size() == before.size() + 1 && idle() && isNew(store->presets.draft().peek()->id);
    }));
    const Preset imported = *store->presets.draft().peek();
    ASSERT_TRUE(until([&] { return stored(imported.id).has_value(); }));
    EXPECT_EQ(stored(imported.id)->bands.size(), 10u);

    const auto choices = finish(source->exportChoices());
    ASSERT_TRUE(choices && *choices);
    const std::filesystem::path out = dir.path() / "out ParametricEQ.txt";
    ASSERT_TRUE(source->writeExport(**choices, ExportFormat::apo, out));
    // The same ten filters, in order, at the file's precision; the preamp is the daemon's
    // own headroom for them, a cut.
    EXPECT_EQ(filters(readAll(out)), filters(original));
    const std::string written = readAll(out);
    const auto preamp = written.find("\nPreamp: ");
    ASSERT_NE(preamp, std::string::npos) << written;
    EXPECT_LE(std::stod(written.substr(preamp + 9)), 0.0);

    // The .korvel form comes back as the same preset.
    const std::filesystem::path again = dir.path() / "again.korvel";
    ASSERT_TRUE(source->writeExport(**choices, ExportFormat::korvel, again));
    using Body = std::map<std::string, std::string>;
    const Preset back = call<Preset, Body>("POST", "/presets/import", Body{{"text", readAll(again)}}).reply;
    EXPECT_EQ(back.bands, stored(imported.id)->bands);
}
