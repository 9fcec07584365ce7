// The measurement file: two columns found by name, every row read or the file refused.

#include "zov/autoeq/measurement.h"

#include <gtest/gtest.h>

namespace zov::import {
namespace {
namespace measurement_test {

constexpr const char* kHeader =
    "frequency,raw,error,smoothed,error_smoothed,equalization,parametric_eq,fixed_band_eq,equalized_raw,"
    "equalized_smoothed,target";

// A file of the real header and `rows` rows, row i at 20 + i Hz with equalization -i/10 dB.
std::string file(int rows, const std::string& end = "\n") {
    std::string text = std::string(kHeader) + end;
    for (int i = 0; i < rows; ++i)
        text += std::to_string(20 + i) + ".00,-6.92,-10.15,-6.93,-10.15," + std::to_string(-i) + "e-1,1,2,3,4,5" + end;
    return text;
}

TEST(Measurement, ReadsTheTwoNamedColumnsOfTwentyRowsOrMore) {
    for (const std::string& text : {file(20), file(20, "\r\n"), file(25) + "\n  \n"}) {
        auto read = parse_measurement(text);
        ASSERT_TRUE(std::holds_alternative<Measurement>(read)) << std::get<std::string>(read);
        const auto& m = std::get<Measurement>(read);
        ASSERT_GE(m.frequencies.size(), 20u);
        EXPECT_EQ(m.frequencies.size(), m.equalization.size());
        EXPECT_EQ(m.frequencies[3], 23.0);
        EXPECT_EQ(m.equalization[3], -0.3);
    }
    // Spaces around the names count for nothing; the first of two equal names is taken;
    // blank lines between rows are skipped.
    std::string odd = " equalization ,frequency , frequency\n";
    for (int i = 0; i < 20; ++i) odd += "+1.5e0," + std::to_string(100 * (i + 1)) + ",x\n\n";
    auto read = parse_measurement(odd);
    ASSERT_TRUE(std::holds_alternative<Measurement>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Measurement>(read).frequencies.back(), 2000.0);
    EXPECT_EQ(std::get<Measurement>(read).equalization.front(), 1.5);
}

TEST(Measurement, RefusesWithTheSentenceThatNamesTheFault) {
    const struct {
        std::string text, sentence;
    } cases[] = {
        {file(19), "too few rows"},
        {file(19) + "\n\n", "too few rows"},
        {"", "no frequency column"},
        {"\n" + file(20), "no frequency column"},
        {"Frequency,equalization\n", "no frequency column"},
        {"frequency,raw\n", "no equalization column"},
        {std::string(kHeader) + "\n20.00,1\n", "bad row \"20.00,1\""},
        {"frequency,equalization\n20,abc\n", "bad row \"20,abc\""},
        {"frequency,equalization\n20,inf\n", "bad row \"20,inf\""},
        {"frequency,equalization\n20,1.\t\"\\\n", "bad row \"20,1.\\t\\\"\\\\\""},
        {"frequency,equalization\n1e,2\n", "bad row \"1e,2\""},
    };
    for (const auto& c : cases) {
        auto read = parse_measurement(c.text);
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
        EXPECT_EQ(std::get<std::string>(read), c.sentence) << c.text;
    }
}

}  // namespace measurement_test
}  // namespace
}  // namespace zov::import
