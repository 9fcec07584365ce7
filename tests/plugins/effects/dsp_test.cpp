// The effects' shared DSP against plain references: the partitioned convolver against
// direct convolution, the FIR designs against the magnitude asked for (read back with
// a direct DFT), and the equal-loudness contours against the values published with
// ISO 226:2003.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/real_fft.h"
#include "plugins/effects/convolution.h"
#include "plugins/effects/fir_design.h"
#include "plugins/effects/iso226.h"
#include "tests/plugins/effects/plugin_host.h"

namespace korvel_effects {
namespace {
namespace dsp_test {

using testing::noise;

std::vector<double> direct(const std::vector<double>& x, const std::vector<double>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += h[k] * x[n - k];
    return y;
}

// |H| in dB of an FIR at `hz`, by a direct DFT.
double fir_db(const std::vector<double>& h, double hz, double rate_hz) {
    std::complex<double> sum;
    for (std::size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -2 * std::numbers::pi * hz * double(n) / rate_hz);
    return 20 * std::log10(std::abs(sum));
}

TEST(PartitionedConvolution, EqualsDirectConvolutionDelayedByOneBlock) {
    struct Case {
        std::size_t taps, block;
    };
    // Shorter than a block, exactly one, one past it, and many partitions.
    for (const Case& c : std::vector<Case>{{1, 16}, {100, 256}, {256, 256}, {257, 256}, {3001, 64}}) {
        const std::vector<double> h = noise(c.taps, 7);
        const std::vector<double> x = noise(5003, 11);  // not a whole number of blocks
        Convolution convolution(h, c.block);
        ASSERT_EQ(convolution.latency(), c.block);
        std::vector<double> y;
        for (double v : x) y.push_back(convolution.tick(v));
        const std::vector<double> want = direct(x, h);
        double worst = 0.0;
        for (std::size_t n = 0; n < c.block; ++n) EXPECT_EQ(y[n], 0.0);
        for (std::size_t n = c.block; n < x.size(); ++n) worst = std::max(worst, std::fabs(y[n] - want[n - c.block]));
        EXPECT_LT(worst, 1e-12) << c.taps << " taps, block " << c.block;
    }
}

// Spectra partitioned beforehand are shared: two convolutions of one response, each fed
// its own input, each give direct convolution; a partitioning stopped gives none.
TEST(PartitionedConvolution, SharedPartitionsServeEachConvolutionAlone) {
    const std::vector<double> h = noise(3001, 7);
    const auto partitions = Partitions::make(h, 64);
    ASSERT_TRUE(partitions);
    EXPECT_EQ(partitions->count(), 47u);
    Convolution a(partitions), b(partitions);
    const std::vector<double> x = noise(5003, 11), z = noise(5003, 13);
    std::vector<double> ya, yb;
    for (std::size_t n = 0; n < x.size(); ++n) {
        ya.push_back(a.tick(x[n]));
        yb.push_back(b.tick(z[n]));
    }
    const std::vector<double> want_a = direct(x, h), want_b = direct(z, h);
    double worst = 0.0;
    for (std::size_t n = 64; n < x.size(); ++n)
        worst = std::max({worst, std::fabs(ya[n] - want_a[n - 64]), std::fabs(yb[n] - want_b[n - 64])});
    EXPECT_LT(worst, 1e-12);

    const std::atomic<bool> stop{true};
    EXPECT_FALSE(Partitions::make(h, 64, &stop));
}

// The daemon starts its engine (planning FFTs of its own) while a plugin builds its
// first convolution on another thread. FFTW's planner must be serialised from the
// start: were its lock switched on only then, the plan already under way would run
// beside the convolution's unlocked and corrupt the heap. Each try is a fresh process
// (a fork: its FFTW as a program's at start), which must end cleanly.
TEST(PartitionedConvolution, IsPlannedBesideAnotherThreadsFftsFromTheProgramsStart) {
    const std::vector<double> h = noise(4096, 3);
    int failed = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::atomic<bool> done{false};
            std::atomic<int> planned{0};
            std::thread host([&] {
                for (; !done.load(); ++planned) korvel::eq::RealFft fft(std::size_t{1} << 14);
            });
            // Once the other thread plans over and over, as the engine at its start.
            while (planned.load() < 2) std::this_thread::yield();
            for (int i = 0; i < 8; ++i) Convolution convolution(h, 1024);
            done = true;
            host.join();
            ::_exit(0);
        }
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "try " << attempt << " never ended";
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0) << "of 20 starts, " << failed << " ended by a signal or an error";
}

// A bell of the cookbook's form as the magnitude to meet, computed here.
double bell(double hz) {
    const double f0 = 1000.0, q = 1.4, gain_db = 6.0, fs = 48000.0;
    const double a = std::pow(10.0, gain_db / 40.0), w0 = 2 * std::numbers::pi * f0 / fs, alpha = std::sin(w0) / (2 * q);
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / fs);
    const std::complex<double> h = (1 + alpha * a - 2 * std::cos(w0) * z1 + (1 - alpha * a) * z1 * z1) /
                                   (1 + alpha / a - 2 * std::cos(w0) * z1 + (1 - alpha / a) * z1 * z1);
    return std::abs(h);
}

TEST(FirDesign, LinearPhaseMeetsTheMagnitudeAndIsSymmetric) {
    const std::vector<double> h = linear_phase(bell, 16384, 48000.0);
    ASSERT_EQ(h.size(), 16384u);
    for (std::size_t n = 1; n < h.size() / 2; ++n) ASSERT_NEAR(h[8192 - n], h[8192 + n], 1e-15) << n;
    for (double hz : {50.0, 250.0, 700.0, 1000.0, 1500.0, 4000.0, 15000.0})
        EXPECT_NEAR(fir_db(h, hz, 48000.0), 20 * std::log10(bell(hz)), 0.02) << hz << " Hz";
}

TEST(FirDesign, MinimumPhaseMeetsTheMagnitudeWithItsEnergyUpFront) {
    auto lift = [](double hz) { return std::pow(10.0, (hz < 200 ? 12.0 * std::log2(200 / std::max(hz, 25.0)) / 3 : 0.0) / 20); };
    const std::vector<double> h = minimum_phase(lift, 8192, 48000.0);
    for (double hz : {30.0, 50.0, 100.0, 400.0, 1000.0, 8000.0})
        EXPECT_NEAR(fir_db(h, hz, 48000.0), 20 * std::log10(lift(hz)), 0.3) << hz << " Hz";
    double total = 0.0, early = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        total += h[n] * h[n];
        if (n < 2048) early += h[n] * h[n];
    }
    EXPECT_GT(early / total, 0.99);
}

// Sound pressure levels of the 40-phon and 80-phon contours as ISO 226:2003 publishes
// them (rounded to 0.1 dB), at a few of its frequencies.
TEST(Iso226, ContoursMatchThePublishedLevels) {
    struct Row {
        double hz, phon, spl;
    };
    for (const Row& r : std::vector<Row>{{20, 40, 99.9},
                                         {50, 40, 77.8},
                                         {100, 40, 64.4},
                                         {1000, 40, 40.0},
                                         {4000, 40, 36.7},
                                         {12500, 40, 51.5},
                                         {50, 80, 101.7},
                                         {20, 80, 119.0},
                                         {1000, 80, 80.0}})
        EXPECT_NEAR(iso226::spl_db(r.hz, r.phon), r.spl, 0.06) << r.hz << " Hz at " << r.phon << " phon";
    EXPECT_NEAR(iso226::lift_db(1000, 40, 80), 0.0, 1e-9);
}

}  // namespace dsp_test
}  // namespace
}  // namespace korvel_effects
