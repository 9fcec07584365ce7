// The rate plugins ask for: the last usable "set_sample_rate" wins, with its idle and
// pause durations read as the plugin interface defines them.

#include <gtest/gtest.h>

#include "zov/outputs/sample_rate_asked.h"

namespace zov {
namespace {
namespace sample_rate_asked_test {

namespace json = korvel::json;
using std::chrono::nanoseconds;

// The object form is kept as it stands, so that members the reply reader would refuse
// reach the rate reader too; the positional form goes through the reader.
Action kept(const char* text) {
    const json::Value value = json::parse(text);
    if (value.is_array()) return std::get<Action>(Action::read(value));
    Action action{value.at("type").get<std::string>(), value};
    action.members.erase("type");
    return action;
}

std::vector<TellAction> replies(std::initializer_list<const char*> actions) {
    std::vector<TellAction> out;
    for (const char* action : actions) out.push_back(TellAction{"p", kept(action), 0, {}});
    return out;
}

TEST(SampleRateAsked, TheLastUsableRequestWins) {
    struct Case {
        std::vector<TellAction> replies;
        std::optional<AskedRate> asked;
    };
    const Case cases[] = {
        {replies({}), std::nullopt},
        {replies({R"({"type": "select_preset", "preset": "a"})"}), std::nullopt},
        {replies({R"({"type": "set_sample_rate", "rate": 44100})", R"({"type": "set_sample_rate", "rate": 96000})"}),
         AskedRate{96000, std::nullopt, std::nullopt}},
        // A negative idle passes the later request over.
        {replies({R"({"type": "set_sample_rate", "rate": 44100, "idle_s": 2})",
                  R"({"type": "set_sample_rate", "rate": 96000, "idle_s": -1})"}),
         AskedRate{44100, nanoseconds(2'000'000'000), std::nullopt}},
        // A rate that is not positive, or not a number, is no request.
        {replies({R"({"type": "set_sample_rate", "rate": 48000})", R"({"type": "set_sample_rate", "rate": 0})",
                  R"({"type": "set_sample_rate", "rate": "96000"})"}),
         AskedRate{48000, std::nullopt, std::nullopt}},
        // A bad pause is left out; a tiny idle is zero; the positional form reads too.
        {replies({R"(["set_sample_rate", 88200, 1e-10, -3])"}),
         AskedRate{88200, nanoseconds(0), std::nullopt}},
        {replies({R"({"type": "set_sample_rate", "rate": 48000, "pause_s": 0.0000000026})"}),
         AskedRate{48000, std::nullopt, nanoseconds(3)}},
        {replies({R"({"type": "set_sample_rate", "rate": 48000, "idle_s": 1e30})"}), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sample_rate_asked(c.replies), c.asked) << (c.replies.empty() ? "" : json::write(c.replies.back().action.json()));
    }
}

}  // namespace sample_rate_asked_test
}  // namespace
}  // namespace zov
