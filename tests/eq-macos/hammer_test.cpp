// A running engine on the real-time simulated server (its own IO thread) while
// control threads keep handing chains (through the daemon's handle), gains, test
// signals and reading levels: run under the thread sanitizer, every field the
// threads share must be guarded.

#include <gtest/gtest.h>

#include <thread>

#include "eq-macos/engine/chain_handoff.h"
#include "tests/eq-macos/engine_handle.h"

namespace korvel::engine {
namespace {
namespace hammer_test {

using testing::bells;

TEST(Hammer, ControlThreadsAndTheIoThreadShareARunningEngine) {
    testing::World w(audio::SimulatedServer::Mode::real_time);
    w.play(audio::Source::sine(440, -20));
    auto r = w.request(bells(3, 3));
    r.guarded = true;
    testing::EngineHandle handle(w, std::move(r));
    Shared& shared = handle.shared();
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i) {
            if (i % 3 == 0)
                Engine::hand_output(shared, fresh_chain(bells(1 + i % 5, 2), nullptr, shared.rate, 0.0));
            else
                handle.set(i % 4 ? std::optional<Chain>(bells(2, -(i % 6))) : std::nullopt);
            release_output_handoff(shared, shared.pending_handoff());
            rounds.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; !done; ++i) {
            Engine::set_gain_quickly(shared, (i % 4) / 3.0);
            shared.software_gain.store(0.9);
            if (i % 5 == 0) shared.stimulus.lease(100'000'000, -30);
            if (i % 7 == 0) shared.stimulus.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    threads.emplace_back([&] {
        std::vector<float> spectrum(8192);
        while (!done) {
            shared.take_level();
            shared.take_limiter_gain();
            shared.latest_output(spectrum.data(), spectrum.size());
            collect(shared);
            shared.chain_plays(shared.asked_id.load());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (rounds.load() < 150) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    for (auto& t : threads) t.join();

    // Once left alone, the last chain handed plays, with the audio watcher collecting
    // what the IO thread parked (a parked pair holds the next swap back).
    handle.set(bells(2, 4));
    release_output_handoff(shared, shared.pending_handoff());
    const std::uint64_t id = shared.asked_id.load();
    for (int i = 0; i < 400 && !shared.chain_plays(id); ++i) {
        collect(shared);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shared.chain_plays(id)) << "asked " << shared.asked_id << " playing " << shared.playing_id
                                        << " steady " << shared.steady_id << " waiting " << shared.waiting_id;
}

}  // namespace hammer_test
}  // namespace
}  // namespace korvel::engine
