// The now-playing service's test of whether a player sounds, asked of the audio server
// the engine plays through, and what it answers once that server is gone.

#include <gtest/gtest.h>

#include <memory>

#include "platform/audio/world.h"
#include "zov/engine/process_sounds.h"

namespace zov {
namespace {
namespace process_sounds_test {

TEST(ProcessSounds, APlayerSoundsWhileItPlaysAndNothingSoundsOnceTheServerIsGone) {
    auto server = std::make_shared<korvel::audio::SimulatedServer>(korvel::audio::SimulatedServer::Mode::manual);
    server->add_device(korvel::audio::default_speakers());
    korvel::audio::ProcessSpec player;
    player.pid = 901;
    player.bundle_id = "com.example.player";
    player.playing = true;
    server->add_process(player);
    player.pid = 902;
    player.playing = false;
    server->add_process(player);

    const now_playing::OutputsAudio sounds = process_sounds(server);
    EXPECT_TRUE(sounds(901));
    EXPECT_FALSE(sounds(902)) << "present, not playing";
    EXPECT_FALSE(sounds(903)) << "no such process";
    server->play(902, korvel::audio::Source::sine(440, -20));
    EXPECT_TRUE(sounds(902));

    server.reset();
    EXPECT_FALSE(sounds(901)) << "the test does not keep the server";
}

}  // namespace process_sounds_test
}  // namespace
}  // namespace zov
