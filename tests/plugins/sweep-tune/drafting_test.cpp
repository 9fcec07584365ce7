// The "sweep-tune" library as the daemon drives it: drafting requests sent through the
// table of the library file, the draft read back from its one "sweep_tune_draft" action.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eq-core/band.h"
#include "eq-core/biquad.h"
#include "tests/plugins/limiter/table_host.h"
#include "tests/plugins/support/plugin_library.h"

namespace korvel::testing {
namespace {

namespace eq = korvel::eq;
using korvel_plugin::testing::TableHost;

const korvel_api* library() {
    static const korvel_api* api = open_plugin_library(SWEEP_TUNE_LIBRARY);
    return api;
}

// JSON values compared member by member, whatever their members' order.
json::Value sorted(json::Value v) {
    json::sort_keys(v);
    return v;
}
#define EXPECT_SAME(a, b) EXPECT_EQ(sorted(a), sorted(b))

json::Value marks(double start, json::Value top, double end) { return {{"start", start}, {"top", top}, {"end", end}}; }

json::Value bell(int id, const char* kind, json::Value marked, double hz, double gain, double q) {
    return {{"id", id}, {"kind", kind}, {"marks", marked}, {"frequency", hz}, {"gain", gain}, {"q", q}};
}

json::Value empty_draft() { return {{"pending", nullptr}, {"bells", json::Value::array()}}; }

// Two bells: a cut marked from 100 to 160 Hz with its top at 125 Hz, and a lift at
// 3 kHz added by hand.
json::Value two_bells() {
    return {{"pending", nullptr},
            {"bells", json::Value::array({bell(1, "peak", marks(100, 125, 160), 125, -4, 1.4),
                                          bell(2, "dip", nullptr, 3000, 3, 2)})}};
}

class SweepTuneLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(library(), nullptr) << dlerror();
        EXPECT_STREQ(library()->id, "sweep-tune");
        host = std::make_unique<TableHost>(*library());
    }
    // The plugin's answer: its action, or {"error": ...}.
    json::Value send(const json::Value& draft, const json::Value& command, std::uint64_t base_bands = 0,
                     double max_hz = 16000) {
        json::Value request{{"base_bands", base_bands}, {"command", command}, {"draft", draft}, {"max_hz", max_hz},
                            {"type", "sweep_tune"}};
        const json::Value reply = json::parse(host->send(json::write(request)));
        if (reply.contains("error")) return reply;
        EXPECT_EQ(reply.size(), 1u) << reply;
        EXPECT_EQ(reply.at("actions").size(), 1u) << reply;
        const json::Value& action = reply.at("actions").at(0);
        EXPECT_EQ(action.at("type"), "sweep_tune_draft");
        return action;
    }
    // The draft of an action, as the next request carries it.
    static json::Value draft_of(const json::Value& action) {
        return {{"pending", action.at("pending")}, {"bells", action.at("bells")}};
    }
    json::Value mark(const json::Value& draft, const char* kind, const char* point, double hz) {
        return send(draft, {{"op", "mark"}, {"kind", kind}, {"point", point}, {"hz", hz}});
    }

    std::unique_ptr<TableHost> host;
};

// The level in dB of a drafted bell at `hz`, as the equaliser plays it at 48 kHz.
double level_at(const json::Value& drafted, double hz) {
    eq::Band band;
    band.frequency = drafted.at("frequency").get<double>();
    band.gain = drafted.at("gain").get<double>();
    band.q = drafted.at("q").get<double>();
    return eq::Biquad::design(band, false, 48000.0).level_db(2 * std::numbers::pi * hz / 48000.0);
}

TEST_F(SweepTuneLibrary, MarkingAStartATopAndAnEndMakesABellThatSpansThem) {
    json::Value action = mark(empty_draft(), "peak", "start", 800);
    EXPECT_SAME(action.at("pending"), (json::Value{{"kind", "peak"}, {"start", 800.0}, {"top", nullptr}, {"end", nullptr}}));
    EXPECT_EQ(action.at("bells"), json::Value::array());
    action = mark(draft_of(action), "peak", "top", 1000);
    EXPECT_EQ(action.at("pending").at("top"), 1000.0);
    action = mark(draft_of(action), "peak", "end", 1250);
    EXPECT_TRUE(action.at("pending").is_null());
    ASSERT_EQ(action.at("bells").size(), 1u);
    const json::Value& made = action.at("bells").at(0);
    EXPECT_EQ(made.at("id"), 1);
    EXPECT_EQ(made.at("kind"), "peak");
    EXPECT_SAME(made.at("marks"), marks(800, 1000, 1250));
    EXPECT_EQ(made.at("frequency"), 1000.0);
    // A peak that sounds too loud gets a cut, deepest at its top and half as deep where
    // it was marked to start and end (the width of a peaking filter is measured between
    // its half-gain points).
    EXPECT_EQ(made.at("gain"), -4.0);
    EXPECT_NEAR(level_at(made, 1000), -4.0, 1e-9);
    EXPECT_NEAR(level_at(made, 800), -2.0, 0.1);
    EXPECT_NEAR(level_at(made, 1250), -2.0, 0.1);
    EXPECT_FALSE(action.contains("merge"));

    // A dip marked from the top down, without a top, is a lift; the next bell's id follows.
    action = mark(draft_of(action), "dip", "start", 5000);
    action = mark(draft_of(action), "dip", "end", 4000);
    ASSERT_EQ(action.at("bells").size(), 2u);
    const json::Value& lift = action.at("bells").at(1);
    EXPECT_EQ(lift.at("id"), 2);
    EXPECT_SAME(lift.at("marks"), marks(4000, nullptr, 5000));
    EXPECT_NEAR(lift.at("frequency").get<double>(), std::sqrt(4000.0 * 5000.0), 1e-9);
    EXPECT_EQ(lift.at("gain"), 3.0);
    EXPECT_NEAR(level_at(lift, 4000), 1.5, 0.1);
}

TEST_F(SweepTuneLibrary, MarksStartAnewForAnotherKindOrASecondStart) {
    json::Value action = mark(empty_draft(), "peak", "start", 200);
    action = mark(draft_of(action), "peak", "top", 250);
    EXPECT_SAME(mark(draft_of(action), "dip", "top", 300).at("pending"),
              (json::Value{{"kind", "dip"}, {"start", nullptr}, {"top", 300.0}, {"end", nullptr}}));
    EXPECT_SAME(mark(draft_of(action), "peak", "start", 180).at("pending"),
              (json::Value{{"kind", "peak"}, {"start", 180.0}, {"top", nullptr}, {"end", nullptr}}));
    EXPECT_TRUE(send(draft_of(action), {{"op", "clear_marks"}, {"reason", "x"}}).at("pending").is_null());
}

TEST_F(SweepTuneLibrary, EditsChangeOnlyWhatTheyName) {
    struct Case {
        const char* name;
        json::Value command;
        json::Value bells;
    } cases[] = {
        {"gain", {{"op", "edit"}, {"bell", 1}, {"gain", -6.5}},
         json::Value::array({bell(1, "peak", marks(100, 125, 160), 125, -6.5, 1.4), two_bells()["bells"][1]})},
        {"frequency and q", {{"op", "edit"}, {"bell", 2}, {"frequency", 2500}, {"q", 4}, {"gain", nullptr}},
         json::Value::array({two_bells()["bells"][0], bell(2, "dip", nullptr, 2500, 3, 4)})},
        {"marks", {{"op", "edit_marks"}, {"bell", 1}, {"marks", marks(100, nullptr, 400)}},
         json::Value::array({bell(1, "peak", marks(100, nullptr, 400), 200, -4, eq::bandwidth_to_q(2.0)),
                             two_bells()["bells"][1]})},
        {"kind", {{"op", "kind"}, {"bell", 1}, {"kind", "dip"}, {"confirmed", true}},
         json::Value::array({bell(1, "dip", marks(100, 125, 160), 125, 4, 1.4), two_bells()["bells"][1]})},
        {"same kind", {{"op", "kind"}, {"bell", 2}, {"kind", "dip"}, {"confirmed", false}}, two_bells()["bells"]},
        {"delete", {{"op", "delete"}, {"bell", 1}}, json::Value::array({two_bells()["bells"][1]})},
        {"add", {{"op", "add"}, {"kind", "dip"}, {"marks", marks(400, 500, 640)}},
         json::Value::array({two_bells()["bells"][0], two_bells()["bells"][1],
                             bell(3, "dip", marks(400, 500, 640), 500, 3, eq::bandwidth_to_q(std::log2(640.0 / 400.0)))})},
        {"add by hand", {{"op", "add_manual"}, {"kind", "peak"}, {"frequency", 60}, {"q", 5}},
         json::Value::array({two_bells()["bells"][0], two_bells()["bells"][1], bell(3, "peak", nullptr, 60, -4, 5)})},
    };
    for (const Case& c : cases) {
        const json::Value action = send(two_bells(), c.command);
        ASSERT_FALSE(action.contains("error")) << c.name << ": " << action;
        ASSERT_EQ(action.at("bells").size(), c.bells.size()) << c.name;
        for (std::size_t i = 0; i < c.bells.size(); ++i) {
            for (const char* key : {"id", "kind", "marks", "gain"})
                EXPECT_SAME(action.at("bells")[i].at(key), c.bells[i].at(key)) << c.name << " " << key;
            for (const char* key : {"frequency", "q"})
                EXPECT_NEAR(action.at("bells")[i].at(key).get<double>(), c.bells[i].at(key).get<double>(), 1e-9)
                    << c.name << " " << key;
        }
    }
}

TEST_F(SweepTuneLibrary, MergingIsOfferedFirstAndMadeWhenAccepted) {
    // Two overlapping cuts: the merged one spans both, at the deeper one's top and gain,
    // in the earlier one's place and with its id.
    const json::Value draft{{"pending", nullptr},
                            {"bells", json::Value::array({bell(4, "peak", marks(100, 125, 160), 125, -4, 1.4),
                                                          bell(2, "dip", nullptr, 3000, 3, 2),
                                                          bell(7, "peak", marks(140, 180, 250), 180, -6, 1.2)})}};
    const json::Value into = bell(4, "peak", marks(100, 180, 250), 180, -6, eq::bandwidth_to_q(std::log2(2.5)));
    const json::Value offered = send(draft, {{"op", "merge"}, {"bells", {7, 4}}, {"accept", false}});
    EXPECT_SAME(offered.at("bells"), draft.at("bells"));
    EXPECT_EQ(offered.at("merge").at("bells"), (json::Value{7, 4}));
    EXPECT_SAME(offered.at("merge").at("into").at("marks"), into.at("marks"));
    EXPECT_NEAR(offered.at("merge").at("into").at("q").get<double>(), into.at("q").get<double>(), 1e-9);
    const json::Value merged = send(draft, {{"op", "merge"}, {"bells", {7, 4}}, {"accept", true}});
    ASSERT_EQ(merged.at("bells").size(), 2u);
    EXPECT_EQ(merged.at("bells")[0].at("id"), 4);
    EXPECT_EQ(merged.at("bells")[0].at("frequency"), 180.0);
    EXPECT_EQ(merged.at("bells")[0].at("gain"), -6.0);
    EXPECT_EQ(merged.at("bells")[1].at("id"), 2);
    EXPECT_FALSE(merged.contains("merge"));
}

TEST_F(SweepTuneLibrary, RefusesWhatTheDraftCannotHoldWithASentence) {
    json::Value full = empty_draft();
    for (int i = 1; i <= 8; ++i) full["bells"].push_back(bell(i, "peak", nullptr, 100.0 * i, -3, 2));
    const json::Value add_one{{"op", "add_manual"}, {"kind", "peak"}, {"frequency", 1000}, {"q", 2}};
    struct Case {
        json::Value draft, command;
        std::uint64_t base_bands;
        std::string error;
    } cases[] = {
        {full, add_one, 0, "a draft holds 8 fixes at most: merge or delete one first"},
        {two_bells(), add_one, 98, "the correction and its fixes hold 100 bands at most"},
        {empty_draft(), {{"op", "mark"}, {"kind", "peak"}, {"point", "top"}, {"hz", 19.5}}, 0,
         "frequencies lie from 20 Hz to 16000 Hz on this output"},
        {empty_draft(), {{"op", "mark"}, {"kind", "dip"}, {"point", "end"}, {"hz", 16001}}, 0,
         "frequencies lie from 20 Hz to 16000 Hz on this output"},
        {two_bells(), {{"op", "edit"}, {"bell", 9}, {"gain", 1}}, 0, "no fix 9 in the draft"},
        {two_bells(), {{"op", "edit"}, {"bell", 1}, {"gain", -12.5}}, 0, "gains lie from -12 to 12 dB"},
        {two_bells(), {{"op", "edit"}, {"bell", 1}, {"q", 0.2}}, 0, "Q lies from 0.3 to 10"},
        {two_bells(), {{"op", "edit_marks"}, {"bell", 1}, {"marks", marks(300, nullptr, 200)}}, 0,
         "a fix's start must lie below its end"},
        {two_bells(), {{"op", "edit_marks"}, {"bell", 1}, {"marks", marks(100, 300, 200)}}, 0,
         "a fix's top must lie between its start and its end"},
        {two_bells(), {{"op", "kind"}, {"bell", 1}, {"kind", "dip"}, {"confirmed", false}}, 0,
         "turning a peak into a dip lifts it: confirm it first"},
        {two_bells(), {{"op", "merge"}, {"bells", {1, 2}}, {"accept", true}}, 0, "only fixes of one kind merge"},
        {two_bells(), {{"op", "merge"}, {"bells", {1, 1}}, {"accept", false}}, 0, "pick two different fixes to merge"},
        {two_bells(), {{"op", "delete"}, {"bell", 3}}, 0, "no fix 3 in the draft"},
        {two_bells(), {{"op", "undo"}}, 0, "undo is the daemon's to do"},
        {two_bells(), {{"op", "mark"}, {"kind", "Peak"}, {"point", "top"}, {"hz", 100}}, 0,
         "unknown variant `Peak`, expected `peak` or `dip`"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(send(c.draft, c.command, c.base_bands), (json::Value{{"error", c.error}})) << c.command;
    // A start and an end on one frequency make no fix: the end is marked again.
    json::Value action = mark(empty_draft(), "peak", "start", 500);
    EXPECT_EQ(mark(draft_of(action), "peak", "end", 500),
              (json::Value{{"error", "a fix's start and end must differ: mark its end again"}}));
}

TEST_F(SweepTuneLibrary, AnswersOtherMessagesWithNothing) {
    for (const char* message : {R"({"settings":{},"type":"configure"})", R"({"headroom":1,"type":"host"})",
                                R"({"type":"selection"})"})
        EXPECT_EQ(host->send(message), "{}") << message;
    EXPECT_EQ(host->stage(2, 48000.0), nullptr);
}

}  // namespace
}  // namespace korvel::testing
