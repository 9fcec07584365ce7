// The first-run test tone as the sound server's player reads it: a plain 16-bit mono WAV
// file whose header agrees with its data, a 440 Hz sine at -12 dBFS measured by a
// single-bin DFT, and ends that start and stop at silence.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "app/system/test_sound.h"

namespace korvel::app {
namespace {
namespace test_sound_test {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(TestSound, IsATwoSecondToneAtMinusTwelveDecibelsThatStartsAndEndsSilent) {
    const auto bytes = TestSound::wav();
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(bytes, 20), 1);      // PCM
    EXPECT_EQ(le16(bytes, 22), 1);      // mono
    EXPECT_EQ(le32(bytes, 24), 48000u);
    EXPECT_EQ(le32(bytes, 28), 96000u);  // bytes a second
    EXPECT_EQ(le16(bytes, 34), 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    const std::uint32_t data = le32(bytes, 40);
    ASSERT_EQ(data, bytes.size() - 44);
    std::vector<double> x;
    for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) x.push_back(static_cast<std::int16_t>(le16(bytes, at)) / 32768.0);
    ASSERT_EQ(x.size(), 96000u);
    // A 4800-sample window in the middle holds 44 whole cycles of 440 Hz.
    const std::size_t start = 48000, n = 4800;
    std::complex<double> sum;
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += x[start + i] * std::polar(1.0, -2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0);
        energy += x[start + i] * x[start + i];
    }
    const double amplitude = 2 * std::abs(sum) / n;
    EXPECT_NEAR(20 * std::log10(amplitude), -12.0, 0.05);
    // All of the window's energy is the 440 Hz sine's.
    EXPECT_NEAR(energy / n, amplitude * amplitude / 2, 1e-6);
    EXPECT_EQ(x.front(), 0.0);
    EXPECT_LT(std::fabs(x.back()), 1e-4);
    EXPECT_LT(std::fabs(x[10]), 0.2512 * 10 / 480 + 1e-4);  // fading in over 10 ms
    // A shorter tone holds as many samples as its length, in the same header.
    const auto shorter = TestSound::wav(0.5);
    ASSERT_EQ(shorter.size(), 44u + 2 * 24000u);
    EXPECT_EQ(le32(shorter, 40), 2 * 24000u);
    EXPECT_EQ(le32(shorter, 4), shorter.size() - 8);
}

}  // namespace test_sound_test
}  // namespace
}  // namespace korvel::app
