// Numbers read by the On-Demand front end against the C library's reading of them.

#include "base/json/nearest_double.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/around_array.h"
#include "base/json.h"
#include "tests/support/generated_number.h"

namespace json = korvel::json;
namespace od = simdjson::ondemand;
using korvel::testing::generated_number;

namespace {

// The numbers of `list`, a JSON array of numbers only, as `read_double` gives them;
// none where it refuses one.
std::optional<std::vector<double>> doubles_of(const std::string& list) {
    std::vector<double> out;
    bool read = true;
    const std::optional<json::Value> rest = json::read_around_array(
        R"({"x":)" + list + "}", json::ReadLimits{}, "x", [&](od::array& elements) {
            for (auto item : elements) {
                od::value value;
                double d = 0.0;
                if (std::move(item).get(value) != simdjson::SUCCESS || !json::read_double(value, d)) return read = false;
                out.push_back(d);
            }
            return true;
        });
    if (!rest || !read) return std::nullopt;
    return out;
}

}  // namespace

// Every number read is the nearest double to the bit, as strtod rounds it; one refused
// is one strtod finds out of a double's range. The table holds figures of more than 19
// digits that the parser's own On-Demand reading gets wrong in the library as packaged.
TEST(JsonNearestDouble, EveryFigureReadIsTheNearestDoubleToTheBit) {
    std::vector<std::string> numbers = {"0.30000000000000004441", "0.95000000000000000000", "1000000000.000000001",
                                        "0.1000000000000000055511151231257827021181583404541015625",
                                        "-0.72652378675862043647119", "0.1019597529941742504742e16",
                                        "18446744073709551616", "123456789012345678901234567890", "1e-400",
                                        "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308", "-0.0",
                                        "0", "17", "-2.5", "1e308", "7e23", "9007199254740993"};
    std::mt19937_64 rng(127);
    for (int n = 0; n < 20000; ++n) numbers.push_back(generated_number(rng));
    int refused = 0;
    for (std::size_t at = 0; at < numbers.size(); at += 50) {
        std::string list = "[";
        for (std::size_t n = at; n < at + 50 && n < numbers.size(); ++n) list += (n > at ? "," : "") + numbers[n];
        list += "]";
        const std::optional<std::vector<double>> read = doubles_of(list);
        if (!read) {
            // One out of range refuses the list: each is then read alone.
            for (std::size_t n = at; n < at + 50 && n < numbers.size(); ++n) {
                const std::optional<std::vector<double>> one = doubles_of("[" + numbers[n] + "]");
                errno = 0;
                const double want = std::strtod(numbers[n].c_str(), nullptr);
                if (!one) {
                    ++refused;
                    EXPECT_EQ(errno, ERANGE) << numbers[n] << " refused, though strtod reads " << want;
                } else {
                    EXPECT_EQ(std::memcmp(&one->at(0), &want, sizeof want), 0) << numbers[n] << " read as " << one->at(0);
                }
            }
            continue;
        }
        for (std::size_t n = at; n < at + 50 && n < numbers.size(); ++n) {
            const double want = std::strtod(numbers[n].c_str(), nullptr);
            const double got = read->at(n - at);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << numbers[n] << " read as " << got;
        }
        if (HasFailure()) break;
    }
    EXPECT_LT(refused, static_cast<int>(numbers.size()) / 10);
}

