#include "eq-core/sample_passes.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

namespace korvel::eq {
namespace {
namespace sample_passes_test {

#if defined(__x86_64__)
constexpr bool kBothModes = true;
// The processor's flush-to-zero and denormals-are-zero modes on or off for a scope.
class Modes {
public:
    explicit Modes(bool flushing) : saved_(_mm_getcsr()) { _mm_setcsr(flushing ? saved_ | 0x8040u : saved_ & ~0x8040u); }
    ~Modes() { _mm_setcsr(saved_); }
    Modes(const Modes&) = delete;
    Modes& operator=(const Modes&) = delete;

private:
    unsigned saved_;
};
#else
constexpr bool kBothModes = false;  // the processor's default mode only
struct Modes {
    explicit Modes(bool) {}
};
#endif

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// The widening as the render defines it, sample by sample: a sample that is not finite
// as +0; under denormals-are-zero a subnormal sample as a zero of its sign; any other
// as itself.
double widened_sample(float x, bool flushing) {
    if (!std::isfinite(x)) return 0.0;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const bool subnormal = (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0;  // by its bits, not compared
    if (flushing && subnormal) return std::signbit(x) ? -0.0 : 0.0;
    return static_cast<double>(x);
}

// The narrowing, sample by sample, in the modes in force.
float narrowed_sample(double x, double preamp, double trim, std::uint64_t& replaced) {
    double y = x * preamp;
    if (!std::isfinite(y)) {
        ++replaced;
        y = 0.0;
    }
    return static_cast<float>(y * trim);
}

// Lengths around the vector widths and a long block; noise with one odd value put at
// each position (or at a few positions of the long ones), for every set of passes in
// both modes: the widened samples, the lanes and the narrowed samples to the bit, and
// the count of replaced samples.
TEST(SamplePasses, EverySetGivesThePlainLoopsBitsAroundEveryOddValueAndInBothModes) {
    const float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
    const float odd[] = {kNaN, -kNaN, kInf, -kInf, 0.0f, -0.0f, FLT_TRUE_MIN, -1e-40f, FLT_MIN, FLT_MAX, -FLT_MAX};
    // Doubles for the narrowing: beyond a float, subnormal, and what overflows at the gains.
    const double dInf = std::numeric_limits<double>::infinity();
    const double dodd[] = {dInf, -dInf, std::numeric_limits<double>::quiet_NaN(), 1e300, -1e39, 4e-310, -0.0, 1e-40};
    struct Gains {
        double preamp, trim;
    };
    const Gains gains[] = {{1.0, 1.0}, {0.5011872336272722, 0.7943282347242815}, {1e10, 1.0}, {1e-300, 0.25}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    ASSERT_FALSE(available_sample_passes().empty());
    EXPECT_EQ(std::string(available_sample_passes().front()->name), "plain");
    for (const SamplePasses* passes : available_sample_passes()) {
        SCOPED_TRACE(passes->name);
        for (bool flushing : {false, true}) {
            if (flushing && !kBothModes) continue;
            SCOPED_TRACE(flushing ? "flush-to-zero" : "denormals kept");
            Modes modes(flushing);
            std::size_t cases = 0, differ = 0;
            for (std::size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 31u, 2048u}) {
                std::vector<float> base(n);
                for (float& x : base) x = noise(rng);
                std::vector<std::size_t> positions;
                for (std::size_t p = 0; p < n; p += n > 40 ? 509 : 1) positions.push_back(p);
                if (n > 0) positions.push_back(n - 1);
                positions.push_back(n);  // no odd value
                for (std::size_t p : positions) {
                    for (std::size_t k = 0; k < std::size(odd); ++k) {
                        if (p == n && k > 0) break;
                        std::vector<float> samples = base;
                        if (p < n) samples[p] = odd[k];
                        std::vector<double> wide(n + 1, 7.0);
                        std::uint64_t lanes[8];
                        passes->widened(samples.data(), n, wide.data(), lanes);
                        std::uint64_t expected_lanes[8] = {};
                        for (std::size_t i = 0; i < n; ++i) {
                            const double expected = widened_sample(samples[i], flushing);
                            differ += !same_bits(wide[i], expected);
                            expected_lanes[i % 8] |= std::bit_cast<std::uint64_t>(expected);
                        }
                        differ += wide[n] != 7.0;  // nothing past the block
                        for (std::size_t j = 0; j < 8; ++j) differ += lanes[j] != expected_lanes[j];

                        // The widened block, and a double out of a float's range at p.
                        std::vector<double> frames(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n));
                        if (p < n) frames[p] = dodd[k % std::size(dodd)];
                        for (const Gains& g : gains) {
                            std::vector<float> out(n + 1, 7.0f);
                            const std::uint64_t replaced = passes->narrowed(frames.data(), n, g.preamp, g.trim, out.data());
                            std::uint64_t expected_replaced = 0;
                            for (std::size_t i = 0; i < n; ++i)
                                differ += !same_bits(out[i], narrowed_sample(frames[i], g.preamp, g.trim, expected_replaced));
                            differ += out[n] != 7.0f;
                            EXPECT_EQ(replaced, expected_replaced) << "n " << n << " at " << p << " value " << k;
                            ++cases;
                        }
                    }
                }
            }
            EXPECT_EQ(differ, 0u) << "over " << cases << " blocks";
        }
    }
}

}  // namespace sample_passes_test
}  // namespace
}  // namespace korvel::eq
