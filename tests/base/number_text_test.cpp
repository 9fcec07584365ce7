#include "base/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <cstring>

using korvel::float_text;
using korvel::json_number_text;

TEST(NumberText, JsonForm) {
    struct Row {
        double value;
        const char* text;
    };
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
        std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        EXPECT_EQ(std::strtod(json_number_text(value).c_str(), nullptr), value);
        EXPECT_EQ(std::strtod(float_text(value).c_str(), nullptr), value);
    }
}
