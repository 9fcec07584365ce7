// The On-Demand reader of a root around one array against the value tree's reading of
// the same text, on generated texts.

#include "base/json/around_array.h"

#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json/nearest_double.h"
#include "tests/support/generated_number.h"

namespace json = korvel::json;
namespace od = simdjson::ondemand;
using korvel::testing::generated_number;

// The root beside the array is the value tree `json::parse` gives, to the bit, the
// array left empty in it: figures long and short, in objects and lists.
TEST(JsonAroundArray, TheRestIsTheValueTreeOfTheText) {
    std::mt19937_64 rng(7531);
    int taken = 0;
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        std::string text = "{";
        for (std::size_t n = rng() % 6; n > 0; --n) {
            const std::string a = generated_number(rng), b = generated_number(rng);
            const std::string values[] = {a, "[" + a + "," + b + "]", R"({"v":)" + a + R"(,"w":[)" + b + "]}",
                                          R"("s")", "null", "true"};
            text += "\"m" + std::to_string(n) + "\":" + values[rng() % 6] + ",";
        }
        text += R"("x":[1,2]})";
        std::optional<json::Value> tree;
        try {
            tree = json::parse(text);
        } catch (const json::Error&) {
        }
        const std::optional<json::Value> rest =
            json::read_around_array(text, json::ReadLimits{}, "x", [](od::array& elements) {
                for (auto item : elements) {
                    od::value value;
                    double d = 0.0;
                    if (std::move(item).get(value) != simdjson::SUCCESS || !json::read_double(value, d)) return false;
                }
                return true;
            });
        if (!rest) continue;
        ++taken;
        ASSERT_TRUE(tree.has_value()) << "taken, though the value tree refuses it: " << text;
        (*tree)["x"] = json::Value::array();
        EXPECT_EQ(json::write(*rest), json::write(*tree)) << text;
        if (HasFailure()) break;
    }
    EXPECT_GT(taken, kRounds / 2) << taken;
}
