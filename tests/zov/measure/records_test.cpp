// The measurement's request records as the routes read them: what a client may send,
// what it may leave out, and the reader's refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/json.h"
#include "zov/measure/audition.h"
#include "zov/measure/phone_records.h"
#include "zov/measure/room_fit.h"
#include "zov/measure/stimulus_request.h"
#include "tests/support/json_refusal.h"

namespace zov {
namespace {
namespace records_test {

namespace json = korvel::json;

using korvel::testing::refusal;

// Feeds literal JSON and hand-built records to the readers, writers and range checks, with no
// daemon involved. The work is split in two: a reader settles names, types and counts and refuses
// with an exact message, while separate functions such as bounded, audible and valid judge whether
// the values are acceptable. So a record can read without complaint and still fail its range
// check. Records are accepted as an object or as an array in member order, and the tests cover
// both forms.
TEST(StimulusRequestReader, ReadsTheMembersAndTheirDefaults) {
    auto r = measure::StimulusRequest::read(json::parse(R"({"device": "X", "level_db": -36, "confirmed": true})"));
    EXPECT_EQ(r.device, "X");
    // The JSON holds an integer, which is accepted for a floating-point member.
    EXPECT_EQ(r.level_db, -36.0);
    EXPECT_TRUE(r.confirmed);
    EXPECT_FALSE(r.renew);
    EXPECT_FALSE(r.capture_deadline_ns);
    EXPECT_FALSE(r.controller_generation);

    r = measure::StimulusRequest::read(json::parse(
        R"({"device":"X","level_db":-6.5,"confirmed":false,"renew":true,"capture_deadline_ns":"123456789","controller_generation":null})"));
    EXPECT_TRUE(r.renew);
    EXPECT_EQ(r.capture_deadline_ns, 123456789u);
    // A null generation reads the same as one that was left out. The deadline doesn't get that
    // treatment, as the refusals below show.
    EXPECT_FALSE(r.controller_generation);

    // The positional form carries every member, null for no generation.
    r = measure::StimulusRequest::read(json::parse(R"(["X", -20, true, false, "18446744073709551615", 7])"));
    // This is 2^64 - 1, the largest value the member can hold. The deadline travels as decimal
    // text, so it arrives exact even where a double would round it.
    EXPECT_EQ(r.capture_deadline_ns, 18446744073709551615u);
    EXPECT_EQ(r.controller_generation, 7u);
}

TEST(StimulusRequestReader, RefusesWhatTheRecordDoesNotHold) {
    // The refusal helper takes the body as text and a reader to run on it, and gives back the
    // message. The lambda hands it the static read function in that form.
    const auto read = [](const json::Value& v) { return measure::StimulusRequest::read(v); };
    // The required members without braces, so that a case can append the one member it is about.
    const std::string base = R"("device":"X","level_db":-20,"confirmed":true)";
    struct Case {
        std::string body;
        std::string message;
    };
    // A deadline must be the plain decimal form of a positive 64-bit number: no leading zero,
    // sign, space or exponent, and not a bare JSON number. 18446744073709551616 is 2^64, one more
    // than fits. The other cases cover unknown, missing and mistyped members, and a short array,
    // which is refused for its length and not filled up with defaults.
    const std::vector<Case> cases = {
        {"{" + base + R"(,"capture_deadline_ns":"0123"})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":"0"})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":"+5"})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":"12 "})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":"1e9"})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":""})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":123456789})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":"18446744073709551616"})", "invalid capture deadline"},
        {"{" + base + R"(,"capture_deadline_ns":null})", "invalid capture deadline"},
        {"{" + base + R"(,"captureDeadlineNs":"5"})",
         "unknown field `captureDeadlineNs`, expected one of `device`, `level_db`, `confirmed`, `renew`, "
         "`capture_deadline_ns`, `controller_generation`"},
        {"{" + base + R"(,"note":"x"})", "unknown field `note`, expected one of `device`, `level_db`, `confirmed`, "
                                         "`renew`, `capture_deadline_ns`, `controller_generation`"},
        {R"({"device":"X","confirmed":true})", "missing field `level_db`"},
        {"{" + base + R"(,"renew":null})", "invalid type: null, expected a boolean for `renew`"},
        {"{" + base + R"(,"controller_generation":-1})",
         "invalid value: integer `-1`, expected a non-negative integer for `controller_generation`"},
        {R"(["X", -20, true])", "invalid length 3, expected struct StimulusRequest with 6 elements"},
        {R"("X")", "invalid type: string, expected struct StimulusRequest"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.body, read), c.message) << c.body;
}

// The window is open at now and closed at its far end: a deadline equal to now has already passed,
// while one exactly 80,000,000 ns ahead still fits.
TEST(CaptureDeadline, ReachesAtMostEightyMillisecondsAhead) {
    const std::uint64_t now = 5'000'000'000;
    EXPECT_TRUE(measure::deadline_fits(now + 80'000'000, now));
    EXPECT_TRUE(measure::deadline_fits(now + 1, now));
    EXPECT_FALSE(measure::deadline_fits(now + 80'000'001, now));
    EXPECT_FALSE(measure::deadline_fits(now, now));
    // The values are unsigned, so subtracting now from this deadline would wrap to 2^64 - 1 rather
    // than give -1. A past deadline must be refused all the same.
    EXPECT_FALSE(measure::deadline_fits(now - 1, now));
}

// The first `n` points of the grid, computed here as 30 Hz times the twenty-fourth root
// of two to the point's index, rounded to 0.0001 Hz (as a client writes them).
room_fit::RoomFitRequest grid(std::size_t n, double db = 0.0) {
    room_fit::RoomFitRequest r;
    double hz = 30.0;
    // The step is about 1.0293, and 24 of them double the frequency: index 24 lies at 60 Hz.
    const double step = std::pow(2.0, 1.0 / 24.0);
    // The running value stays unrounded and only the stored copy is rounded, so rounding errors
    // don't build up along the grid.
    for (std::size_t i = 0; i < n; ++i, hz *= step) {
        r.frequencies.push_back(std::round(hz * 1e4) / 1e4);
        r.equalization.push_back(db);
    }
    return r;
}

TEST(RoomFitGrid, AcceptsABoundedPrefixOfTheTwentyFourthOctaveGrid) {
    // A curve needs between 20 and 202 points, both included. The last allowed index is 201, and
    // 30 * 2^(201/24) is about 9,960 Hz; one more point would lie near 10,250 Hz.
    EXPECT_FALSE(room_fit::bounded(grid(19)));
    EXPECT_TRUE(room_fit::bounded(grid(20)));
    EXPECT_TRUE(room_fit::bounded(grid(202)));
    EXPECT_FALSE(room_fit::bounded(grid(203)));
    // The last point lies near 9,960 Hz.
    EXPECT_NEAR(grid(202).frequencies.back(), 9960.0, 5.0);

    auto uneven = grid(20);
    // Now 21 gains stand against 20 frequencies. Each list has an allowed length by itself, so it
    // is the mismatch that refuses.
    uneven.equalization.push_back(0.0);
    EXPECT_FALSE(room_fit::bounded(uneven));

    auto off = grid(20);
    EXPECT_NEAR(off.frequencies[1], 30.8791, 1e-4);
    // The point is about 0.021 Hz off, far more than rounding to four decimals can explain.
    off.frequencies[1] = 30.9;
    EXPECT_FALSE(room_fit::bounded(off));
    off = grid(20);
    // The tolerance lies between the two offsets tried here: 0.002 Hz is refused and 0.0005 Hz
    // passes. Rounding to 0.0001 Hz moves a point by at most 0.00005 Hz, well inside it.
    off.frequencies[7] = room_fit::grid_hz(7) + 0.002;
    EXPECT_FALSE(room_fit::bounded(off));
    off.frequencies[7] = room_fit::grid_hz(7) - 0.0005;
    EXPECT_TRUE(room_fit::bounded(off));
    // Ordered comparisons with NaN are false, so a check that only refuses distances above a limit
    // would let this through. The check has to demand closeness instead.
    off.frequencies[7] = NAN;
    EXPECT_FALSE(room_fit::bounded(off));

    // Gains may run from -12 to 6 dB, both ends included.
    EXPECT_TRUE(room_fit::bounded(grid(20, 6.0)));
    EXPECT_TRUE(room_fit::bounded(grid(20, -12.0)));
    EXPECT_FALSE(room_fit::bounded(grid(20, 6.01)));
    EXPECT_FALSE(room_fit::bounded(grid(20, -12.01)));
}

TEST(RoomFitGrid, TheFitRequestCarriesTheCurveAsSent) {
    const auto r = grid(20, 1.5);
    const json::Value message = room_fit::fit_message(r);
    // Bass, tilt and the ten bands come from fit_message and not from the client, whose request
    // has only the two lists. Comparing the written text also pins the order of members and the
    // form of the numbers.
    EXPECT_EQ(json::write(message), json::write(json::Value{{"type", "fit"},
                                                            {"frequencies", r.frequencies},
                                                            {"equalization", r.equalization},
                                                            {"bass", 0},
                                                            {"tilt", 0},
                                                            {"bands", 10}}));
    const auto read = [](const json::Value& v) { return room_fit::RoomFitRequest::read(v); };
    EXPECT_EQ(refusal(R"({"frequencies":[30]})", read), "missing field `equalization`");
    // A client can't choose the number of bands: the strict reader refuses the member by name.
    EXPECT_EQ(refusal(R"({"frequencies":[30],"equalization":[0],"bands":3})", read),
              "unknown field `bands`, expected `frequencies` or `equalization`");
    // A wrong element is reported under the name of its list, and numeric text isn't converted.
    EXPECT_EQ(refusal(R"({"frequencies":[30],"equalization":["0"]})", read),
              "invalid type: string, expected a number for `equalization`");
}

TEST(AuditionReader, IgnoresMembersItDoesNotListAndChecksTheRange) {
    // The extra member x is passed over here, where the stimulus and fit readers would refuse it.
    // The values sit on two edges at once, the highest frequency and the narrowest bandwidth.
    auto a = measure::read_audition(json::parse(R"({"frequency":24000,"bandwidth":0.05,"owner":"panel","x":1})"));
    EXPECT_EQ(a.owner, "panel");
    EXPECT_TRUE(measure::audible(a));
    const auto read = [](const json::Value& v) { return measure::read_audition(v); };
    EXPECT_EQ(refusal(R"({"frequency":1000,"bandwidth":1})", read), "missing field `owner`");
    // Leniency towards extra members doesn't extend to the array form, which must have the exact
    // length.
    EXPECT_EQ(refusal(R"([1000, 1])", read), "invalid length 2, expected struct Audition with 3 elements");
    EXPECT_EQ(refusal(R"(true)", read), "invalid type: boolean, expected struct Audition");
    EXPECT_EQ(refusal(R"({"frequency":"1000","bandwidth":1,"owner":"panel"})", read),
              "invalid type: string, expected a number for `frequency`");
    EXPECT_EQ(refusal(R"({"frequency":1000,"bandwidth":1,"owner":7})", read),
              "invalid type: integer, expected a string for `owner`");
    EXPECT_EQ(read(json::parse(R"([1000, 0.5, "editor-1"])")), (measure::Audition{1000, 0.5, "editor-1"}))
        << "the array form, in the order the members are declared";

    struct Case {
        double frequency, bandwidth;
        bool audible;
    };
    // The range is 10 to 24,000 Hz and 0.05 to 5 in bandwidth, ends included. The cases just
    // outside change one value and keep the other in range, so each refusal has a single cause.
    for (const Case c : {Case{10, 1, true}, Case{24000, 5, true}, Case{9.99, 1, false}, Case{24000.1, 1, false},
                         Case{1000, 0.049, false}, Case{1000, 5.01, false}, Case{NAN, 1, false}}) {
        a.frequency = c.frequency;
        a.bandwidth = c.bandwidth;
        EXPECT_EQ(measure::audible(a), c.audible) << c.frequency << " " << c.bandwidth;
    }
}

TEST(PhoneRecords, RequestsReadWithOrWithoutTheirOptionalMembers) {
    auto r = phone_measure::Request::read(json::parse(R"({"action":"start","confirmed":true,"revision":4,"one_click":false})"));
    EXPECT_FALSE(r.input_uid);
    EXPECT_FALSE(r.authorization);
    // An explicit null must read like an absent member, so the same request is sent again with
    // both optional members spelled out.
    r = phone_measure::Request::read(json::parse(
        R"({"action":"start","confirmed":true,"revision":4,"one_click":false,"input_uid":null,"authorization":null})"));
    EXPECT_FALSE(r.input_uid);
    const auto read = [](const json::Value& v) { return phone_measure::Request::read(v); };
    EXPECT_EQ(refusal(R"({"action":"start","confirmed":true,"revision":4,"one_click":false,"generation":1})", read),
              "unknown field `generation`, expected one of `action`, `confirmed`, `input_uid`, `revision`, "
              "`one_click`, `authorization`");
    // The optional members may be missing from an object but not from an array, where the position
    // is all that identifies a member.
    EXPECT_EQ(refusal(R"(["start", true])", read), "invalid length 2, expected struct Request with 6 elements");
    const auto beat = [](const json::Value& v) { return phone_measure::Heartbeat::read(v); };
    // With two known members the message joins them with "or"; longer lists say "one of".
    EXPECT_EQ(refusal(R"({"generation":1,"authorization":"a","x":1})", beat),
              "unknown field `x`, expected `generation` or `authorization`");
}

// Splices the result in as raw text, so a test can give one that is incomplete or out of range.
// The error member is left out, which the reader accepts as no error.
std::string report_with(const std::string& result) {
    return R"({"generation":1,"sequence":2,"phase":"result","progress":1,"level_db":-40,"inputs":[{"uid":"mic","name":"Mic","calibrated":false}],)"
           R"("result":)" + result + R"(,"restoration_needed":false,"stop_failed":false})";
}

TEST(PhoneRecords, TheReaderChecksTypesAndTheReportRouteTheBounds) {
    const auto read = [](const json::Value& v) { return phone_measure::Report::read(v); };
    // Valid in every respect and with one_click_apply on, which brings in the stricter rules on
    // score and verification tried below.
    const std::string fine = R"({"name":"Room","score":80,"reasons":["ok"],"verified":true,"one_click_apply":true})";
    auto report = phone_measure::Report::read(json::parse(report_with(fine)));
    EXPECT_TRUE(phone_measure::valid(report));
    EXPECT_FALSE(report.error);
    // An assertion and not an expectation, because the cases below index inputs[0].
    ASSERT_EQ(report.inputs.size(), 1u);

    // 300 doesn't fit in eight bits, so the reader itself refuses. A score of 101 does fit, and is
    // left for valid to turn down.
    EXPECT_EQ(refusal(report_with(R"({"name":"R","score":300,"reasons":[],"verified":true,"one_click_apply":false})"), read),
              "invalid value: integer `300`, expected u8 for `score`");
    EXPECT_EQ(refusal(report_with(R"({"name":"R","score":1,"reasons":[],"verified":true})"), read),
              "missing field `one_click_apply`");
    EXPECT_EQ(refusal(R"({"generation":1})", read), "missing field `sequence`");

    struct Case {
        const char* what;
        std::function<void(phone_measure::Report&)> change;
    };
    // Each case makes one change to the valid report, so a refusal can only come from that change.
    // The score of 49 and the missing verification fail because the report offers one-click apply,
    // while 101 is over the limit for any result.
    const std::vector<Case> invalid = {
        {"score 101", [](auto& r) { r.result->score = 101; }},
        {"one click at 49", [](auto& r) { r.result->score = 49; }},
        {"one click unverified", [](auto& r) { r.result->verified = false; }},
        {"17 reasons", [](auto& r) { r.result->reasons.assign(17, "x"); }},
        {"long reason", [](auto& r) { r.result->reasons = {std::string(257, 'x')}; }},
        {"long name", [](auto& r) { r.result->name = std::string(513, 'x'); }},
        {"unknown phase", [](auto& r) { r.phase = "paused"; }},
        {"progress above 1", [](auto& r) { r.progress = 1.01; }},
        {"level above 0", [](auto& r) { r.level_db = 0.5; }},
        {"level not a number", [](auto& r) { r.level_db = NAN; }},
        {"65 inputs", [](auto& r) { r.inputs.assign(65, r.inputs[0]); }},
        {"empty input uid", [](auto& r) { r.inputs[0].uid.clear(); }},
        {"257 characters", [](auto& r) { r.inputs[0].name = std::string(257, 'a'); }},
        {"long error", [](auto& r) { r.error = std::string(513, 'e'); }},
    };
    for (const Case& c : invalid) {
        // A fresh copy for every case, so that changes don't pile up.
        phone_measure::Report changed = report;
        c.change(changed);
        EXPECT_FALSE(phone_measure::valid(changed)) << c.what;
    }
    // A name is counted in characters, not bytes.
    phone_measure::Report accented = report;
    accented.inputs[0].name.clear();
    // Each é takes two bytes in UTF-8, so the name is 512 bytes long but 256 characters. It
    // passes, while the 257 ASCII letters above were refused.
    for (int i = 0; i < 256; ++i) accented.inputs[0].name += "é";
    EXPECT_TRUE(phone_measure::valid(accented));
    // 50 is the lowest score that may go with one-click apply; 49 was refused above.
    accented.result->score = 50;
    EXPECT_TRUE(phone_measure::valid(accented));
}

TEST(PhoneRecords, ReportAndCommandBytes) {
    // Left at its defaults, to pin what a report says before anything has happened: level -120, no
    // result and a null error.
    phone_measure::Report idle;
    phone_measure::Report full;
    full.generation = std::numeric_limits<std::uint64_t>::max();
    full.sequence = 1;
    full.phase = "result";
    full.progress = 1.0;
    // The sign of a negative zero has to survive writing. Comparing records can't show its loss,
    // since -0.0 equals 0.0, so only the comparison of the text catches it.
    full.level_db = -0.0;
    full.inputs = {{"mic \"1\"", "Mic é", true}, {"b", "", false}};
    // 255 is above what valid accepts. Writing and reading carry it unchanged, because neither
    // applies the range checks.
    full.result = phone_measure::ResultInfo{"Room", 255, {"a", ""}, true, true};
    full.restoration_needed = true;
    full.stop_failed = true;
    // An empty error is still an error that is present: it is written as "" and must not turn into
    // null.
    full.error = "";
    phone_measure::Report empty_result = idle;
    // A result that is present but holds only defaults is written as a full object, which keeps it
    // distinct from no result.
    empty_result.result = phone_measure::ResultInfo{};
    const struct {
        phone_measure::Report report;
        const char* bytes;
    } reports[] = {
        {idle,
         R"({"generation":0,"sequence":0,"phase":"idle","progress":0.0,"level_db":-120.0,"inputs":[],"result":null,)"
         R"("restoration_needed":false,"stop_failed":false,"error":null})"},
        {full,
         R"({"generation":18446744073709551615,"sequence":1,"phase":"result","progress":1.0,"level_db":-0.0,)"
         R"("inputs":[{"uid":"mic \"1\"","name":"Mic é","calibrated":true},{"uid":"b","name":"","calibrated":false}],)"
         R"("result":{"name":"Room","score":255,"reasons":["a",""],"verified":true,"one_click_apply":true},)"
         R"("restoration_needed":true,"stop_failed":true,"error":""})"},
        {empty_result,
         R"({"generation":0,"sequence":0,"phase":"idle","progress":0.0,"level_db":-120.0,"inputs":[],)"
         R"("result":{"name":"","score":0,"reasons":[],"verified":false,"one_click_apply":false},)"
         R"("restoration_needed":false,"stop_failed":false,"error":null})"},
    };
    // Checked in both directions: the record must give exactly these bytes, and the bytes must
    // read back as an equal record.
    for (const auto& r : reports) {
        EXPECT_EQ(json::write(r.report.to_json()), r.bytes);
        EXPECT_EQ(phone_measure::Report::read(json::parse(r.bytes)), r.report);
    }
    // The deadline is kept as text in the command and written in quotes, so the largest 64-bit
    // value goes out digit for digit.
    phone_measure::Command command{7, "stop", std::nullopt, false, true, "18446744073709551615"};
    EXPECT_EQ(json::write(command.to_json()),
              R"({"generation":7,"action":"stop","input_uid":null,"confirmed":false,"one_click":true,)"
              R"("deadline_ns":"18446744073709551615"})");
    command.input_uid = "";
    // An empty uid is written as an empty string, unlike the null written above when there is
    // none.
    EXPECT_NE(json::write(command.to_json()).find(R"("input_uid":"",)"), std::string::npos);
}

TEST(PhoneRecords, NestedRecordsReadAsObjectsOrArrays) {
    // The array form applies at every level: the report, each input and the result are all given
    // by position. The closing null is the error, which has to keep its place.
    const auto report = phone_measure::Report::read(json::parse(
        R"([1, 2, "result", 0.5, -40, [["mic", "Mic", true]], ["R", 9, ["x"], false, false], false, false, null])"));
    EXPECT_EQ(report.inputs, (std::vector<phone_measure::Input>{{"mic", "Mic", true}}));
    EXPECT_EQ(report.result, (phone_measure::ResultInfo{"R", 9, {"x"}, false, false}));
    const auto read = [](const json::Value& v) { return phone_measure::Report::read(v); };
    struct Case {
        const char* text;
        const char* refusal;
    };
    // A nested record is held to the same strictness as an outer one: exact array length, no
    // unknown members, and lists that really are sequences. For a wrong value the message names
    // the nearest member, such as `reasons`, and not the path to it. A score of -1 fails for its
    // sign, with another message than 300, which failed for its size.
    const Case cases[] = {
        {R"([1, 2, "result", 0.5, -40, [["mic", "Mic"]], null, false, false, null])",
         "invalid length 2, expected struct Input with 3 elements"},
        {R"([1, 2, "result", 0.5, -40, {}, null, false, false, null])",
         "invalid type: object, expected a sequence for `inputs`"},
        {R"([1, 2, "result", 0.5, -40, [], ["R", 9, "x", false, false], false, false, null])",
         "invalid type: string, expected a sequence for `reasons`"},
        {R"([1, 2, "result", 0.5, -40, [], ["R", 9, [1], false, false], false, false, null])",
         "invalid type: integer, expected a string for `reasons`"},
        {R"([1, 2, "result", 0.5, -40, [], ["R", -1, [], false, false], false, false, null])",
         "invalid value: integer `-1`, expected a non-negative integer for `score`"},
        {R"([1, 2, "result", 0.5, -40, [{"uid": "m", "name": "M", "calibrated": true, "x": 1}], null, false, false, null])",
         "unknown field `x`, expected one of `uid`, `name`, `calibrated`"},
        {R"([1, 2, "result", 0.5, -40, [], 5, false, false, null])", "invalid type: integer, expected struct ResultInfo"},
        {R"([1, 2, "result", 0.5, -40, [], null, false, false, 3])", "invalid type: integer, expected a string for `error`"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.text, read), c.refusal) << c.text;
}

}  // namespace records_test
}  // namespace
}  // namespace zov
