// The store following korveld's preset lists when they are long: every list event is
// decoded on a thread other than the main one, and a main thread that falls behind takes
// up only the newest list, once. The events come through the store's own listen loop,
// fed from another thread while the main thread is held.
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
        auto decoders = ConnectionLoop::offMainDecoders();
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
