// The DSP core's hand-vectorised and run-time-chosen kernels, run again under valgrind's
// instruction emulator. The cost bench counts korveld's instructions there, and the
// emulator stops a program at any encoding it cannot decode; it must also compute the
// same bits as the processor, or the counts would be of some other work.
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eq-core/equalizer.h"
#include "tests/eq-core/test_stages.h"

namespace korvel::eq {
namespace {
namespace emulated_test {

constexpr double kFs = 48000.0;

// Every bit of what it went through, folded (FNV-1a).
struct Digest {
    std::uint64_t value = 14695981039346656037ull;
    void add(std::uint64_t bits) {
        for (int i = 0; i < 8; ++i) value = (value ^ ((bits >> (8 * i)) & 0xff)) * 1099511628211ull;
    }
    void add(double x) { add(std::bit_cast<std::uint64_t>(x)); }
    void add(float x) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(x))); }
};

std::vector<Preset> presets() {
    using testing::peak;
    Preset bells{0.0, {peak(60, 5, 0.7), peak(400, -3, 2), peak(2500, 4, 1.4), peak(9000, -6, 0.9)}};
    Preset graphic{-3.0, {}};
    for (double centre : {32.0, 64.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0})
        graphic.bands.push_back(peak(centre, centre < 1000 ? 4.5 : -2.5, 1.41));
    graphic.bands.push_back(Band{BandType::HighShelf, false, 12000, 3, 1.0, std::nullopt, std::vector<std::size_t>{1}});
    Preset most{0.0, {}};
    for (std::size_t i = 0; i < kMaxBands; ++i)
        most.bands.push_back(peak(20.0 * std::pow(1000.0, static_cast<double>(i) / 99.0), i % 2 == 0 ? 0.7 : -0.4, 2.0));
    return {bells, graphic, most};
}

// The peaks of presets short and long, and noise through each as the engine runs it
// (the cascade's block kernels, the output's conversion, the silent tail's flush).
std::uint64_t workout() {
    Digest digest;
    for (const Preset& preset : presets()) {
        for (bool matched : {false, true}) digest.add(preset.peak_db(2, matched, kFs));
        auto eq = Equalizer::create(preset, Options{}, 2, kFs);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> buffer(2 * 4096, 0.0f);
        for (std::size_t i = 0; i < buffer.size() / 2; ++i) buffer[i] = noise(rng);
        for (std::size_t at = 0; at < buffer.size(); at += 2 * 509)
            eq->process_interleaved(buffer.data() + at, std::min<std::size_t>(2 * 509, buffer.size() - at));
        for (float x : buffer) digest.add(x);
    }
    return digest.value;
}

// Run by the case below under the emulator, and harmless on its own.
TEST(Workout, PrintsItsDigest) { std::printf("digest %016llx\n", static_cast<unsigned long long>(workout())); }

std::string output_of(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
    status = ::pclose(pipe);
    return out;
}

TEST(UnderValgrind, TheKernelsRunAndGiveTheProcessorsBits) {
    char native[32];
    std::snprintf(native, sizeof native, "digest %016llx", static_cast<unsigned long long>(workout()));
    int status = -1;
    const std::string out = output_of("valgrind --tool=none -q /proc/" + std::to_string(::getpid()) +
                                          "/exe --gtest_filter=Workout.PrintsItsDigest 2>&1",
                                      status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_NE(out.find(native), std::string::npos) << "natively " << native << ", under valgrind:\n" << out;
}

}  // namespace emulated_test
}  // namespace
}  // namespace korvel::eq
