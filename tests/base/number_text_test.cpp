/*
 * Checks the two ways a double becomes text, json_number_text and float_text, first against fixed
 * tables and then against many generated values. The tables pin where each form changes to an
 * exponent and how it writes values that are not finite. The generated values are held to two
 * rules: the text reads back as the same double, and plain texts carry no more digits than that
 * needs. The expected digits come from snprintf with strtod in one test and from std::to_chars in
 * another, so neither relies on the code under test. Seeds are fixed, so each run draws the same
 * sequence.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

using korvel::float_text;
using korvel::json_number_text;

TEST(NumberText, JsonForm) {
    struct Row {
        double value;
        const char* text;
    };
    // Plain notation runs from 1e-5 up to, but not including, 1e16. Whole values keep a ".0", and
    // negative zero keeps its sign.
    const Row rows[] = {
        {0.0, "0.0"},        {-0.0, "-0.0"},     {1.0, "1.0"},       {5.0, "5.0"},
        {0.1, "0.1"},        {-2.75, "-2.75"},   {1000.5, "1000.5"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},      {1.5e16, "1.5e16"}, {1e-5, "0.00001"},  {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},      {1.5e-7, "1.5e-7"}, {1e300, "1e300"},   {5e-324, "5e-324"},
        {1.0 / 3, "0.3333333333333333"},        {2.8853900817779268, "2.8853900817779268"},
    };
    for (const auto& r : rows) EXPECT_EQ(json_number_text(r.value), r.text) << r.text;
    EXPECT_EQ(json_number_text(std::nan("")), "null");
}

TEST(NumberText, HumanForm) {
    struct Row {
        double value;
        const char* text;
    };
    // This form leaves plain notation sooner at the small end: 0.0001 is plain, 9.9e-5 is not. At
    // the large end 9999999999999998.0 is the last double before 1e16, as doubles there are 2
    // apart.
    const Row rows[] = {
        {5.0, "5.0"},      {0.0, "0.0"},       {30.0, "30.0"},     {24.5, "24.5"},   {-80.0, "-80.0"},
        {1e-5, "1e-5"},    {0.0001, "0.0001"}, {9.9e-5, "9.9e-5"}, {1e16, "1e16"},   {1e20, "1e20"},
        {9999999999999998.0, "9999999999999998.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& r : rows) EXPECT_EQ(float_text(r.value), r.text) << r.text;
    EXPECT_EQ(float_text(std::nan("")), "NaN");
}

TEST(NumberText, EveryFormReadsBackExactly) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random values reach every range of exponents, subnormals
        // included; memcpy reinterprets them without breaking aliasing rules.
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // NaN equals nothing, itself included, and infinities have no JSON number, so neither can
        // be compared after reading back.
        if (!std::isfinite(value)) continue;
        EXPECT_EQ(std::strtod(json_number_text(value).c_str(), nullptr), value);
        EXPECT_EQ(std::strtod(float_text(value).c_str(), nullptr), value);
    }
}

// Across the magnitudes written plainly, the text holds the shortest digits that read
// back, as the C library's correctly rounded forms find them one precision at a time.
TEST(NumberText, PlainFormsHoldTheShortestDigits) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> exponent(-5.0, 16.0);
    for (int i = 0; i < 20000; ++i) {
        // Drawing the exponent evenly gives small and large magnitudes the same share; a plain
        // uniform draw would land almost entirely near 1e16.
        double value = std::pow(10.0, exponent(random)) * (i % 2 == 0 ? 1 : -1);
        if (i % 5 == 0) value = std::round(value * 10.0) / 10.0;  // the tenths users type
        // Rounding to tenths can turn a small value into 0, which this also drops.
        if (std::fabs(value) < 1e-5 || std::fabs(value) >= 1e16) continue;
        char shortest[40];
        for (int precision = 1; precision <= 17; ++precision) {
            // The format counts digits after the point, hence precision - 1. Seventeen significant
            // digits identify any double, so the loop ends on a match.
            std::snprintf(shortest, sizeof shortest, "%.*e", precision - 1, value);
            if (std::strtod(shortest, nullptr) == value) break;
        }
        std::string want;
        for (const char* c = shortest; *c != 'e'; ++c)
            if (*c >= '0' && *c <= '9') want.push_back(*c);
        const std::string text = json_number_text(value);
        ASSERT_EQ(text.find('e'), std::string::npos) << text;
        ASSERT_NE(text.find('.'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        std::string got;
        for (char c : text)
            if (c >= '0' && c <= '9') got.push_back(c);
        // Only significant digits are compared. 0.00125 gives 000125 and is cut to 125, matching
        // 1.25e-03; 1000.0 gives 10000 and is cut to 1.
        got.erase(0, got.find_first_not_of('0'));
        while (!got.empty() && got.back() == '0') got.pop_back();
        while (want.size() > 1 && want.back() == '0') want.pop_back();
        EXPECT_EQ(got, want) << text;
    }
}

// Figures of a few decimals (the gains, frequencies and widths users type) and their
// neighbours a step of the double away: each text is the one the standard library's
// shortest fixed form gives, and reads back.
TEST(NumberText, TypedFiguresAreTheShortestFixedForms) {
    auto reference = [](double value) {
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        EXPECT_EQ(ec, std::errc());
        std::string text(buffer, end);
        // to_chars writes a whole value without a point, so 5 becomes 5.0 here.
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    };
    std::mt19937_64 random(127);
    std::vector<double> values = {0.001, 0.0005, 0.01, 0.1, 0.3, 0.7, 1.005, 2.675, 1.41, 0.71, 12.3, 999.999,
                                  1e11, 999999999999.9, 999999999999.999, 1e12, 1e12 + 0.5, 4503599627370.5,
                                  0.1 + 0.2, 1.0 / 3, 2.8853900817779268};
    for (int i = 0; i < 200000; ++i) {
        const int decimals = 1 + static_cast<int>(random() % 3);
        // A random power of two as the bound spreads k over short and long figures. k stays below
        // 2^52, so its conversion to double is exact.
        const std::uint64_t range = std::uint64_t{1} << (1 + random() % 52);
        const double k = static_cast<double>(random() % range);
        const double value = k / std::pow(10.0, decimals) * (random() % 2 == 0 ? 1 : -1);
        values.push_back(value);
        // The target 2 * value + 1 lies above any value greater than -1 and below any smaller one,
        // so the step goes either way; at exactly -1 the value stays put.
        values.push_back(std::nextafter(value, 2 * value + 1));
    }
    for (const double value : values) {
        // The reference is always in fixed form, so values that json_number_text writes with an
        // exponent cannot be compared with it.
        if (value == 0 || std::fabs(value) < 1e-5 || std::fabs(value) >= 1e16) continue;
        const std::string text = json_number_text(value);
        ASSERT_EQ(text, reference(value)) << value;
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
}
