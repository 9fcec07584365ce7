// The tap watch on a simulated server: a slot is confirmed only once the global tap
// leaves its app out and the slot's own tap captures exactly the app's processes.

#include <gtest/gtest.h>

#include "eq-macos/engine/tap_watch.h"
#include "platform/audio/simulated_server.h"

namespace korvel::engine {
namespace {
namespace tap_watch_test {

using audio::TapDescription;

struct Taps {
    Taps() : server(audio::SimulatedServer::Mode::manual) {
        app = server.add_process({4242, "com.example.player", audio::Source::silence(), true, false, ""});
        helper = server.add_process({4243, "com.example.player.helper", audio::Source::silence(), true, false, ""});
        other = server.add_process({4244, "com.example.other", audio::Source::silence(), true, false, ""});
        global = make(TapDescription::stereo_global_excluding({}));
        slot = make(TapDescription::stereo_mixdown({app, helper}));
    }
    audio::ObjectId make(const TapDescription& d) {
        audio::ObjectId id = 0;
        EXPECT_EQ(server.create_process_tap(d, id), audio::status::ok);
        return id;
    }
    void describe(audio::ObjectId tap, const TapDescription& d) {
        ASSERT_EQ(server.set(tap, audio::Address{audio::Selector::tap_description},
                             audio::Value{std::make_shared<const TapDescription>(d)}),
                  audio::status::ok);
        server.settle();  // the notification arrives
    }
    TapRemover remover() {
        return [this](audio::ObjectId t, Landing& l) { return remove_description_listener(server, t, l); };
    }
    void expect(Landing& l, std::vector<std::uint32_t> processes, std::uint32_t token) {
        std::lock_guard lock(l.mutex);
        l.wanted.slots[0] = Landing::Expected{std::move(processes), token};
    }

    audio::SimulatedServer server;
    audio::ObjectId app = 0, helper = 0, other = 0, global = 0, slot = 0;
};

TEST(TapWatch, ASlotIsConfirmedOnlyOnceTheGlobalTapLeavesItsAppOut) {
    Taps t;
    auto watched = watch_engine_taps(t.server, {t.global, t.slot}, t.remover());
    ASSERT_TRUE(std::holds_alternative<WatchedTaps>(watched));
    Landing& l = *std::get<WatchedTaps>(watched).landing;
    EXPECT_EQ(std::get<WatchedTaps>(watched).taps, (std::vector<std::uint32_t>{t.global, t.slot}));
    t.expect(l, {t.helper, t.app}, 7);

    // The slot's tap captures the app, but the global tap still takes it in.
    t.describe(t.slot, TapDescription::stereo_mixdown({t.app, t.helper}));
    EXPECT_EQ(l.tokens[0].load(), 0u);
    // The global tap leaves the app out: confirmed, and the expectation is done.
    t.describe(t.global, TapDescription::stereo_global_excluding({t.other, t.app, t.helper}));
    EXPECT_EQ(l.tokens[0].load(), 7u);
    {
        std::lock_guard lock(l.mutex);
        EXPECT_FALSE(l.wanted.slots[0]);
    }
    EXPECT_EQ(l.count.load(), 2u);

    // A slot tap that captures more than the app is not confirmed; a tap that is not
    // the engine's changes nothing but the count.
    t.expect(l, {t.app}, 9);
    t.describe(t.global, TapDescription::stereo_global_excluding({t.app, t.helper}));
    EXPECT_EQ(l.tokens[0].load(), 7u);
    const audio::ObjectId stranger = t.make(TapDescription::stereo_mixdown({t.other}));
    ASSERT_EQ(t.server.add_listener(stranger, audio::Address{audio::Selector::tap_description}, &description_changed, &l),
              audio::status::ok);
    t.describe(stranger, TapDescription::stereo_mixdown({t.app}));
    EXPECT_EQ(l.tokens[0].load(), 7u);
    EXPECT_EQ(l.count.load(), 4u);
    EXPECT_EQ(remove_description_listener(t.server, stranger, l), audio::status::ok);

    ::testing::internal::CaptureStderr();
    unwatch_taps(std::get<WatchedTaps>(watched).taps, l, t.remover());
    unwatch_taps({t.slot}, l, t.remover());  // removed already
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines.find("korvel apps: 1 tap listener(s) not removed: "), 0u) << lines;
    EXPECT_EQ(lines.find("not removed", 60), std::string::npos) << "one line per call";
}

TEST(TapWatch, AWatchThatFailsTakesBackWhatItAdded) {
    Taps t;
    audio::Fault refused;
    refused.call = audio::Call::add_listener;
    refused.object = t.slot;
    refused.status = audio::status::illegal_operation;
    t.server.inject(refused);
    const std::size_t before = t.server.census().listeners;
    auto failed = watch_engine_taps(t.server, {t.global, t.slot}, t.remover());
    ASSERT_TRUE(std::holds_alternative<Error>(failed));
    EXPECT_EQ(std::get<Error>(failed).text(), "watch a tap failed: the audio server doesn't allow it ('nope')");
    EXPECT_EQ(t.server.census().listeners, before) << "the global tap's listener was removed again";

    // Refused before any listener was added: the landing goes back to the pool.
    refused.object = t.global;
    t.server.inject(refused);
    ASSERT_TRUE(std::holds_alternative<Error>(watch_engine_taps(t.server, {t.global}, t.remover())));
    auto first = watch_engine_taps(t.server, {t.global}, t.remover());
    ASSERT_TRUE(std::holds_alternative<WatchedTaps>(first));
    EXPECT_EQ(std::get<WatchedTaps>(first).landing->count.load(), 0u);
    unwatch_taps(std::get<WatchedTaps>(first).taps, *std::get<WatchedTaps>(first).landing, t.remover());
}

}  // namespace tap_watch_test
}  // namespace
}  // namespace korvel::engine
