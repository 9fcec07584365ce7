// The shortest text of a double: the texts written out by hand, and for many doubles that
// the text reads back to the very same double and is never longer than "%.17g" makes.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "zov/support/shortest_text.h"

namespace zov {
namespace {
namespace shortest_text_test {

TEST(ShortestText, WritesTheFewestDigitsThatReadBack) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {6, "6"},           {5.5, "5.5"}, {-15, "-15"}, {-12.5, "-12.5"}, {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},  {1e20, "1e+20"},  {-0.0, "-0"},     {0, "0"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortest_text(c.value), c.text) << c.text;

    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    for (int i = 0; i < 10000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, exponent(random));
        const std::string text = shortest_text(value);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        char longest[40];
        std::snprintf(longest, sizeof longest, "%.17g", value);
        EXPECT_LE(text.size(), std::string(longest).size()) << text;
    }
}

}  // namespace shortest_text_test
}  // namespace
}  // namespace zov
