// The store following korveld's preset lists when they are long: every list event is
// decoded on a thread other than the main one, a main thread that falls behind takes up
// only the newest list, once, and a list that changes one preset of 10,000 changes one row.
// The events come through the store's own listen loop, fed from another thread while the
// main thread is held.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/client/event_stream.h"
#include "app/json/coding.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/main_work.h"
#include "app/store/preset_list_model.h"
#include "app/store/state_merge.h"
#include "app/wire/clipping.h"
#include "tests/app/scripted_store.h"

using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// `count` presets of four bells each; the first one's first gain is `gain`.
std::vector<Preset> manyPresets(int count, double gain = 0) {
    std::vector<Preset> list;
    list.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Preset p;
        p.id = "p" + std::to_string(i);
        p.name = "Preset " + std::to_string(i);
        for (int b = 0; b < 4; ++b) {
            Band band;
            band.frequency = 100.0 * (b + 1);
            band.gain = i == 0 && b == 0 ? gain : b - 1.5;
            band.bandwidth = 1;
            p.bands.push_back(band);
        }
        list.push_back(std::move(p));
    }
    return list;
}

struct LargeList : korvel::app::testing::ScriptedStore {
    std::shared_ptr<EventStream> source = std::make_shared<EventStream>();
    std::mutex lock;
    std::vector<std::thread::id> decodedOn;  // guarded by lock
    int listsShown = 0;
    Observation shown;
    ScopedJob listening;

    void SetUp() override {
        ScriptedStore::SetUp();
        // The store's own decoder, noting the thread it runs on.
        auto decoders = store->connectionLoop.decoders;
        auto real = decoders.at("presets");
        decoders["presets"] = [this, real](const std::string& data) {
            {
                std::lock_guard guard(lock);
                decodedOn.push_back(std::this_thread::get_id());
            }
            return real(data);
        };
        store->connectionLoop.decoders = std::move(decoders);
        store->connectionLoop.decodeOn = &ConnectionLoop::decodingThread();  // as the program has it
        shown = store->presets.presets().observe([this] { ++listsShown; });
        listening = ScopedJob(spawn(main, store->connectionLoop.listen(source)));
        main.runUntilIdle();
    }
    void TearDown() override {
        listening.cancel();
        main.runUntilIdle();
        ScriptedStore::TearDown();
    }
    // Answers the parked GET of `path`.
    void answerGet(const std::string& path, const std::string& body) {
        const auto& sent = fake.shared->sent;
        const std::size_t first = sent.size() - fake.shared->parked.size();
        for (std::size_t i = 0; i < fake.shared->parked.size(); ++i) {
            if (sent.at(first + i).method != "GET" || sent.at(first + i).url.path().toStdString() != path) continue;
            answer(200, body, i);
            return;
        }
        ADD_FAILURE() << "no GET " << path << " waits";
    }
    bool shows(const std::vector<Preset>& list) {
        const bool shown = main.runUntil(
            [&] { return store->presets.presets().peek() == list || listening.job().done(); }, 20s);
        EXPECT_FALSE(listening.job().done()) << "the stream ended: " << listening.job().failure().value_or("");
        return shown && !listening.job().done();
    }
};

}  // namespace

TEST_F(LargeList, AListOfTenThousandPresetsIsDecodedOffTheMainThread) {
    const auto list = manyPresets(10000);
    const std::int64_t decodedOnMain = MainWork::counts.presets;
    source->push(Event{"presets", json::encode(list), 1});
    ASSERT_TRUE(shows(list));
    EXPECT_EQ(listsShown, 1);
    EXPECT_EQ(MainWork::counts.presets, decodedOnMain);  // nothing read on the main thread
    std::lock_guard guard(lock);
    ASSERT_EQ(decodedOn.size(), 1u);
    EXPECT_NE(decodedOn.front(), std::this_thread::get_id());
}

TEST_F(LargeList, FiftyListsThatComeWhileTheMainThreadIsHeldReachItAsOne) {
    const auto first = manyPresets(1000);
    source->push(Event{"presets", json::encode(first), 1});
    ASSERT_TRUE(shows(first));
    const int before = listsShown;
    // The main thread is held (this thread runs it) for half a second while another
    // thread sends fifty lists, each with the first preset's gain moved.
    std::vector<std::string> texts;
    for (int i = 1; i <= 50; ++i) texts.push_back(json::encode(manyPresets(1000, i)));
    std::atomic<bool> sent{false};
    const auto heldFrom = std::chrono::steady_clock::now();
    const auto heldUntil = heldFrom + 500ms;
    std::thread sender([&] {
        // Spread over the first 400 ms, as a drag's saves come (all at once they would be
        // more than the stream holds unread, which is a connection lost).
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_until(heldFrom + i * 8ms);
            source->push(Event{"presets", texts[static_cast<std::size_t>(i)], i + 2});
        }
        sent = true;
    });
    while (!sent || std::chrono::steady_clock::now() < heldUntil) std::this_thread::yield();
    sender.join();
    ASSERT_TRUE(shows(manyPresets(1000, 50)));
    EXPECT_EQ(listsShown - before, 1);
    EXPECT_EQ(store->stateMerge.listRevision, 51);
}

TEST_F(LargeList, AListThatDoesNotDecodeIsReportedAndChangesNothing) {
    const auto list = manyPresets(3);
    source->push(Event{"presets", json::encode(list), 1});
    ASSERT_TRUE(shows(list));
    std::vector<std::string> logged;
    store->outside.log = [&](const std::string& line) { logged.push_back(line); };
    source->push(Event{"presets", R"([{"id":7}])", 2});
    source->push(Event{"apps", "[]", std::nullopt});
    ASSERT_TRUE(main.runUntil([&] { return !logged.empty(); }, 20s));
    EXPECT_EQ(logged.front().rfind("korvel: couldn't read zov's presets event: ", 0), 0u) << logged.front();
    EXPECT_EQ(store->presets.presets().peek(), list);
    EXPECT_EQ(store->stateMerge.listRevision, 1);
}

// A save's own list comes back on the events; it is made from the save's answer and read
// on no thread (a drag's every step is one save, with a list of thousands of presets).
TEST_F(LargeList, TheEchoOfTheStoresOwnSaveIsReadOnNoThread) {
    const auto list = manyPresets(1000);
    source->push(Event{"presets", json::encode(list), 10});
    ASSERT_TRUE(shows(list));
    Preset edited = list[0];
    edited.bands[0].gain = 4;
    startSave(*store, edited);
    const std::int64_t readOnMain = MainWork::counts.presets;
    auto echo = list;
    echo[0] = edited;
    source->push(Event{"presets", json::encode(echo), 11});
    // Taken up (held for the answer) once the event that follows it is.
    source->push(Event{"clipping", json::encode(Clipping{.clipped = 1}), std::nullopt});
    ASSERT_TRUE(main.runUntil([&] { return store->sound.clippingEvents().peek() > 0; }));
    answerSave(edited, 11);
    EXPECT_EQ(store->presets.presets().peek(), echo);
    EXPECT_EQ(store->stateMerge.listRevision, 11);
    EXPECT_EQ(MainWork::counts.presets, readOnMain);
    std::lock_guard guard(lock);
    EXPECT_EQ(decodedOn.size(), 1u);  // the first list alone
}

// A full read (the answer to a "refetch", which korveld sends in place of a list too long
// for one event) decodes its list on the same thread, and shows it.
TEST_F(LargeList, AReadListOfTenThousandPresetsIsShownOnceDecoded) {
    const auto list = manyPresets(10000);
    ScopedJob reading(spawn(main, store->connectionLoop.refresh()));
    main.runUntilIdle();
    ASSERT_EQ(fake.shared->parked.size(), 1u);
    answer(200, R"({"enabled":true,"selected":"p0"})");
    ASSERT_EQ(fake.shared->parked.size(), 1u);
    EXPECT_EQ(fake.shared->sent.back().url.path().toStdString(), "/presets");
    answer(200, json::encode(list));
    ASSERT_TRUE(shows(list));
    EXPECT_EQ(store->presets.draft().peek(), list[0]);
}

namespace {

// What the store's preset model told its views.
struct ModelSignals {
    std::vector<int> changedRows, insertedRows, removedRows;
    int layouts = 0, resets = 0;
    bool operator==(const ModelSignals&) const = default;
};

void PrintTo(const ModelSignals& s, std::ostream* out) {
    *out << "changed " << ::testing::PrintToString(s.changedRows) << " inserted "
         << ::testing::PrintToString(s.insertedRows) << " removed " << ::testing::PrintToString(s.removedRows)
         << " layouts " << s.layouts << " resets " << s.resets;
}

void hear(PresetListModel& model, ModelSignals& into) {
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&into](const QModelIndex& a, const QModelIndex& b) {
        for (int r = a.row(); r <= b.row(); ++r) into.changedRows.push_back(r);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&into](const QModelIndex&, int a, int b) {
        for (int r = a; r <= b; ++r) into.insertedRows.push_back(r);
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&into](const QModelIndex&, int a, int b) {
        for (int r = a; r <= b; ++r) into.removedRows.push_back(r);
    });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&into] { ++into.layouts; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&into] { ++into.resets; });
}

}  // namespace

// 10,000 presets, then a list that changes one, moves one, adds one or removes one, as an
// event and as the full read that follows a "refetch": the model tells the rows concerned
// alone, and every other preset is the very object it was.
TEST_F(LargeList, ANewListOfTenThousandTouchesTheRowsOfWhatItChangedAlone) {
    struct Case {
        const char* name;
        std::function<void(std::vector<Preset>&)> edit;
        PresetListChange change;
        ModelSignals told;
    };
    Preset added = manyPresets(1).front();
    added.id = "new";
    const std::vector<Case> cases = {
        {"one band moved", [](auto& l) { l[5000].bands[2].gain = 7; }, PresetListChange::ofChanged("p5000"), {{5000}}},
        {"one renamed", [](auto& l) { l[9999].name = "Mine"; }, PresetListChange::ofChanged("p9999"), {{9999}}},
        {"one added", [&](auto& l) { l.insert(l.begin() + 300, added); }, PresetListChange::ofAdded("new"),
         {{}, {300}}},
        {"one removed", [](auto& l) { l.erase(l.begin() + 42); }, PresetListChange::ofRemoved("p42"), {{}, {}, {42}}},
        {"the last made first",
         [](auto& l) { std::rotate(l.begin(), l.end() - 1, l.end()); },
         {{}, {}, {}, true},
         {{}, {}, {}, 1}},
    };
    for (bool read : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (read ? ", read" : ", event"));
            auto base = manyPresets(10000);
            source->push(Event{"presets", json::encode(base), store->stateMerge.listRevision + 1});
            ASSERT_TRUE(shows(base));
            PresetListModel model(store->presets.presets(), store->presets.listChange());
            ModelSignals told;
            hear(model, told);
            std::map<std::string, const Preset*> before;
            for (int r = 0; r < model.rowCount(); ++r) before[model.preset(r).id] = &model.preset(r);
            // A view holds the place of the preset it shows.
            const QPersistentModelIndex held = model.index(9999);

            auto next = base;
            c.edit(next);
            const std::int64_t readOnMain = MainWork::counts.presets;
            std::optional<ScopedJob> reading;
            if (read) {
                fake.shared->parked.clear();
                reading.emplace(spawn(main, store->connectionLoop.refresh()));
                main.runUntilIdle();
                answerGet("/state", R"({"enabled":true,"selected":"p0"})");
                answerGet("/presets", json::encode(next));
            } else {
                source->push(Event{"presets", json::encode(next), store->stateMerge.listRevision + 1});
            }
            ASSERT_TRUE(shows(next));
            EXPECT_EQ(MainWork::counts.presets, readOnMain);
            EXPECT_EQ(store->presets.listChange().peek(), c.change);
            EXPECT_EQ(told, c.told);
            ASSERT_EQ(model.rowCount(), static_cast<int>(next.size()));
            const std::set<std::string> touched = [&] {
                std::set<std::string> ids(c.change.changed.begin(), c.change.changed.end());
                ids.insert(c.change.added.begin(), c.change.added.end());
                return ids;
            }();
            int kept = 0;
            for (int r = 0; r < model.rowCount(); ++r) {
                const Preset& p = model.preset(r);
                EXPECT_EQ(p, next[static_cast<std::size_t>(r)]);
                if (touched.contains(p.id)) continue;
                kept += &p == before.at(p.id) && &p == &store->presets.presets().peek()[static_cast<std::size_t>(r)];
            }
            EXPECT_EQ(kept, static_cast<int>(next.size() - touched.size()));
            ASSERT_TRUE(held.isValid());
            EXPECT_EQ(model.preset(held.row()).id, "p9999");
            fake.shared->parked.clear();
        }
    }
}

// A drag's every step is a save whose list, of 10,000 presets, comes back as its echo:
// whichever of the answer and the echo comes first, the store takes up the one preset that
// changed, with no walk of the list on the main thread, and the model tells that row alone;
// so too at each step after the first, made from the list the one before it left shown.
TEST_F(LargeList, ASavesAnswerAmongTenThousandPresetsTakesUpItsOneRowAlone) {
    struct Case {
        const char* name;
        bool answerFirst;
        bool edited;
        ModelSignals told;
    };
    const std::vector<Case> cases = {
        {"the echo before the answer", false, true, {{5000}}},
        {"the answer before the echo", true, true, {{5000}}},
        {"stored as it was listed", true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = manyPresets(10000);
        std::int64_t revision = store->stateMerge.listRevision + 1;
        source->push(Event{"presets", json::encode(base), revision});
        ASSERT_TRUE(shows(base));
        PresetListModel model(store->presets.presets(), store->presets.listChange());
        ModelSignals told;
        hear(model, told);
        auto echo = base;
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            told = {};
            std::vector<const Preset*> before;
            for (int r = 0; r < model.rowCount(); ++r) before.push_back(&model.preset(r));

            Preset saved = echo[5000];
            if (c.edited) saved.bands[2].gain = 7 + step;
            echo[5000] = saved;
            ++revision;
            const std::int64_t walks = MainWork::counts.listWalks;
            const std::int64_t readOnMain = MainWork::counts.presets;
            startSave(*store, saved);
            if (c.answerFirst) answerSave(saved, revision);
            source->push(Event{"presets", json::encode(echo), revision});
            // Taken up once the event that follows it is.
            const std::int64_t clips = store->sound.clippingEvents().peek();
            source->push(Event{"clipping", json::encode(Clipping{.clipped = 1}), std::nullopt});
            ASSERT_TRUE(main.runUntil([&] { return store->sound.clippingEvents().peek() > clips; }, 20s));
            if (!c.answerFirst) answerSave(saved, revision);

            EXPECT_EQ(store->stateMerge.listRevision, revision);
            EXPECT_EQ(store->presets.presets().peek(), echo);
            EXPECT_EQ(MainWork::counts.listWalks, walks);
            EXPECT_EQ(MainWork::counts.presets, readOnMain);
            EXPECT_EQ(told, c.told);
            int kept = 0;
            for (int r = 0; r < model.rowCount(); ++r)
                kept += &model.preset(r) == before[static_cast<std::size_t>(r)] &&
                        &model.preset(r) == &store->presets.presets().peek()[static_cast<std::size_t>(r)];
            EXPECT_EQ(kept, c.edited ? 9999 : 10000);
            fake.shared->parked.clear();
        }
    }
}
