// The convolver's worker: what it prepares is the file's responses as resampling and
// partitioning give them, one job at a time, and a job asked for later drops the one
// still being worked on.

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <complex>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plugins/convolver/preparation.h"
#include "plugins/convolver/resample.h"
#include "plugins/effects/convolution.h"
#include "tests/support/temp_folder.h"
#include "tests/support/sound_file.h"

namespace korvel_convolver {
namespace {

using korvel_effects::Partitions;

class PreparationTest : public ::testing::Test {
protected:
    // A stereo file of `frames` at `rate_hz`: a click on the left at once, one of 0.5 on
    // the right halfway; null when it does not write or open.
    std::shared_ptr<ImpulseFile> file(std::size_t frames, int rate_hz) {
        std::vector<double> frames_of(2 * frames, 0.0);
        frames_of[0] = 1.0;
        frames_of[2 * (frames / 2) + 1] = 0.5;
        const auto path = dir_.path() / (std::to_string(++made_) + ".wav");
        if (!korvel::testing::write_sound_file(path, frames_of, 2, rate_hz)) return nullptr;
        auto opened = ImpulseFile::open(path);
        auto* made = std::get_if<std::shared_ptr<ImpulseFile>>(&opened);
        return made != nullptr ? *made : nullptr;
    }
    // The samples `file` holds, read here.
    static std::shared_ptr<const Impulse> samples(ImpulseFile& file) {
        auto read = file.samples();
        auto* impulse = std::get_if<std::shared_ptr<const Impulse>>(&read);
        return impulse != nullptr ? *impulse : nullptr;
    }

    zov::testing::TempFolder dir_;
    int made_ = 0;
};

// Whether `got` holds the partitions a convolution at `rate_hz` makes of `response`.
::testing::AssertionResult partitions_of(const Partitions& got, const std::vector<double>& response, double rate_hz) {
    const auto want = Partitions::make(response, korvel_effects::partition_for(rate_hz));
    if (got.block() != want->block() || got.length() != want->length())
        return ::testing::AssertionFailure() << "block " << got.block() << " of " << got.length() << " frames, not "
                                             << want->block() << " of " << want->length();
    if (!std::equal(got.spectra().begin(), got.spectra().end(), want->spectra().begin(), want->spectra().end()))
        return ::testing::AssertionFailure() << "other spectra";
    return ::testing::AssertionSuccess();
}

// Waits for `done`, up to 60 s.
template <class F>
bool within_a_minute(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(PreparationTest, PreparesTheResampledResponsesScaledByTheRatioOfTheRatesPartitioned) {
    Preparation preparation;
    const auto click = file(4410, 44100);
    ASSERT_TRUE(click);
    EXPECT_FALSE(preparation.ready(1, 48000.0, 2));
    preparation.ask(click, 1, 48000.0, 2, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(1, 48000.0, 2) != nullptr; }));
    EXPECT_FALSE(preparation.working(48000.0));
    const auto ready = preparation.ready(1, 48000.0, 2);
    EXPECT_EQ(preparation.ready(1, 48000.0, 1), ready) << "a stage of one channel takes them too";
    ASSERT_EQ(ready->channels.size(), 2u);
    const auto impulse = samples(*click);
    ASSERT_TRUE(impulse);
    for (std::size_t c = 0; c < 2; ++c) {
        std::vector<double> want = *resample(impulse->channels[c], 44100.0, 48000.0);
        for (double& x : want) x *= 44100.0 / 48000.0;
        EXPECT_TRUE(partitions_of(*ready->channels[c], want, 48000.0)) << c;
    }
    EXPECT_FALSE(preparation.ready(1, 96000.0, 2)) << "another rate";
    EXPECT_FALSE(preparation.ready(2, 48000.0, 2)) << "another impulse";

    // One channel asked for: only the first is prepared, and a stage of two asks again.
    preparation.ask(click, 2, 48000.0, 1, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(2, 48000.0, 1) != nullptr; }));
    EXPECT_EQ(preparation.ready(2, 48000.0, 1)->channels.size(), 1u);
    EXPECT_FALSE(preparation.ready(2, 48000.0, 2));

    // At the file's own rate the responses are its samples as they are, partitioned.
    preparation.ask(click, 3, 44100.0, 2, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(3, 44100.0, 2) != nullptr; }));
    const auto own = preparation.ready(3, 44100.0, 2);
    ASSERT_FALSE(own->failed) << own->why;
    for (std::size_t c = 0; c < 2; ++c) EXPECT_TRUE(partitions_of(*own->channels[c], impulse->channels[c], 44100.0)) << c;
}

// The delay lines of the first stage built from prepared responses are made with them;
// once taken, the worker makes the next stage's, for the newest responses only.
TEST_F(PreparationTest, MakesTheNextStagesDelayLinesAhead) {
    Preparation preparation;
    const auto click = file(4410, 48000);
    ASSERT_TRUE(click);
    preparation.ask(click, 1, 48000.0, 2, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(1, 48000.0, 2) != nullptr; }));
    const auto ready = preparation.ready(1, 48000.0, 2);
    EXPECT_TRUE(preparation.take_lines(ready, 1).empty()) << "made for a stage of two channels";
    const std::size_t each = ready->channels[0]->count() * ready->channels[0]->bins();
    std::vector<korvel_effects::DelayLine> lines;
    ASSERT_TRUE(within_a_minute([&] { return !(lines = preparation.take_lines(ready, 2)).empty(); }));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), each);
    EXPECT_EQ(lines[1].size(), each);
    EXPECT_TRUE(std::all_of(lines[1].data(), lines[1].data() + each, [](auto x) { return x == std::complex<double>(); }));
    ASSERT_TRUE(within_a_minute([&] { return !preparation.take_lines(ready, 2).empty(); })) << "the next set";

    // A newer impulse's set is left for its stage by a stand-in of the older one.
    preparation.ask(click, 2, 48000.0, 2, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(2, 48000.0, 2) != nullptr; }));
    EXPECT_TRUE(preparation.take_lines(ready, 2).empty());
    EXPECT_EQ(preparation.take_lines(preparation.ready(2, 48000.0, 2), 2).size(), 2u);
}

// A long job (20 s at 8 kHz brought to 192 kHz) is superseded by a short one of a newer
// impulse asked for right after: the short one's responses arrive, and the long one's
// never do. Jobs of one impulse for two rates both end.
TEST_F(PreparationTest, AJobAskedForLaterDropsTheOneBeingWorkedOn) {
    Preparation preparation;
    const auto long_one = file(160000, 8000), short_one = file(800, 8000);
    ASSERT_TRUE(long_one && short_one);
    preparation.ask(long_one, 1, 192000.0, 2, 2);
    EXPECT_TRUE(preparation.working(192000.0));
    preparation.ask(short_one, 2, 192000.0, 2, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(2, 192000.0, 2) != nullptr; }));
    EXPECT_FALSE(preparation.ready(1, 192000.0, 1));
    EXPECT_EQ(preparation.ready(2, 192000.0, 2)->channels[0]->length(), 19200u);

    preparation.ask(long_one, 3, 192000.0, 2, 2);
    preparation.cancel();
    EXPECT_FALSE(preparation.working(192000.0));
    // Nothing more finishes: the dropped job leaves the last result as it was.
    EXPECT_FALSE(preparation.ready(3, 192000.0, 1));
    EXPECT_TRUE(preparation.ready(2, 192000.0, 2));

    const auto both = file(800, 8000);
    ASSERT_TRUE(both);
    preparation.ask(both, 4, 48000.0, 2, 2);
    preparation.ask(both, 4, 96000.0, 2, 2);
    ASSERT_TRUE(within_a_minute([&] { return preparation.ready(4, 48000.0, 2) && preparation.ready(4, 96000.0, 2); }));
    EXPECT_FALSE(preparation.ready(2, 192000.0, 2)) << "an older impulse's responses go";
}

}  // namespace
}  // namespace korvel_convolver
