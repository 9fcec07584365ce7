// The "personal-autoeq" library as the daemon drives it: opened from its file and sent
// the fit messages of a room measurement and of a headphone fit, through its table.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "eq-core/band.h"
#include "plugins/personal-autoeq/fit.h"
#include "tests/plugins/limiter/table_host.h"
#include "tests/plugins/personal-autoeq/autoeq_file.h"
#include "tests/plugins/support/plugin_library.h"

namespace korvel::testing {
namespace {
namespace messages_test {

namespace eq = korvel::eq;
using korvel_personal_autoeq::level_db;
using korvel_plugin::testing::TableHost;

// The library is opened on the first call and the same table is handed out for the rest of the
// process, so the tests share it while each has its own instance. A failed opening is kept too:
// later calls return the same null.
const korvel_api* library() {
    static const korvel_api* api = open_plugin_library(PERSONAL_AUTOEQ_LIBRARY);
    return api;
}

// The fit message as the daemon writes it: members in byte order, "bands" only when given.
json::Value fit_message(const std::vector<double>& hz, const std::vector<double>& db, double bass, double tilt,
                        std::optional<int> bands) {
    // Without a count the member is left out rather than sent as null, which is how the headphone
    // test reaches the plugin's default of ten bands.
    json::Value m = json::Value::object();
    if (bands) m["bands"] = *bands;
    m["bass"] = bass;
    m["equalization"] = db;
    m["frequencies"] = hz;
    m["tilt"] = tilt;
    m["type"] = "fit";
    return m;
}

// 24 points per octave from 30 Hz. The last index is 201, so the top point is 30 * 2^(201/24),
// about 9960 Hz, just inside the 10 kHz limit that the bands are held to.
std::vector<double> room_grid() {
    std::vector<double> hz;
    for (int i = 0; i < 202; ++i) hz.push_back(30.0 * std::pow(2.0, i / 24.0));
    return hz;
}

// GoogleTest builds a new fixture for each test, so every test talks to a fresh plugin instance.
class PersonalAutoEqLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here also skips the test body, so no test goes on to use a null table or
        // an empty host.
        ASSERT_NE(library(), nullptr) << dlerror();
        EXPECT_STREQ(library()->id, "personal-autoeq");
        host = std::make_unique<TableHost>(*library());
    }
    // Works only for messages that are valid JSON and replies that parse. Tests of broken text or
    // of the reply's exact bytes call host->send themselves.
    json::Value send(const json::Value& message) { return json::parse(host->send(json::write(message))); }
    // The fitted curve's bands, read as the daemon's clients read bands.
    std::vector<eq::Band> bands_of(const json::Value& reply) {
        std::vector<eq::Band> out;
        for (const json::Value& b : reply.at("bands")) out.push_back(eq::band_from_json(b));
        return out;
    }

    std::unique_ptr<TableHost> host;
};

TEST_F(PersonalAutoEqLibrary, RoomFitsKeepWithinWhatTheApplicationPlays) {
    // The application accepts a global of exactly 0 and at most 20 peaking or shelf bands
    // from 30 Hz to 10 kHz, bandwidth 0.05 to 5 octaves, Q 0.1 to 40, neither bypassed
    // nor limited to channels; it drops every boost when the bands' sum rises above 6 dB.
    const std::vector<double> hz = room_grid();
    struct Case {
        const char* name;
        std::vector<double> db;
    };
    // The room case must stay first: the closeness check at the end of the test reads cases[0].
    std::vector<Case> cases;
    {
        // A room's correction: cut its modes, lift its shallow dips, clamped as the
        // application clamps it.
        const std::vector<eq::Band> room{
            [] { eq::Band b; b.frequency = 48; b.gain = -11; b.q = 6; return b; }(),
            [] { eq::Band b; b.frequency = 95; b.gain = 5; b.q = 3; return b; }(),
            [] { eq::Band b; b.frequency = 140; b.gain = -8; b.q = 4; return b; }(),
            [] { eq::Band b; b.frequency = 900; b.gain = 3; b.q = 1; return b; }(),
            [] { eq::Band b; b.frequency = 4000; b.gain = -4; b.q = 2; return b; }(),
        };
        std::vector<double> db = level_db(room, hz);
        // The levels of neighbouring bands add up, so their sum may pass a limit that each band
        // keeps by itself.
        for (double& v : db) v = std::clamp(v, -12.0, 6.0);
        cases.push_back({"room", db});
    }
    // A flat target right at the ceiling: any ripple of the fit above it breaks the 6 dB limit
    // checked below.
    cases.push_back({"all +6", std::vector<double>(hz.size(), 6.0)});
    cases.push_back({"all -12", std::vector<double>(hz.size(), -12.0)});
    std::vector<double> zigzag;
    // Neighbours 1/24 octave apart differ by 18 dB, which ten bands can't follow. Only the limits
    // are checked here, not the closeness.
    for (std::size_t i = 0; i < hz.size(); ++i) zigzag.push_back(i % 2 == 0 ? 6.0 : -12.0);
    cases.push_back({"zigzag", zigzag});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value reply = send(fit_message(hz, c.db, 0, 0, 10));
        // An error reply has no "bands", and everything below reads them.
        ASSERT_TRUE(reply.contains("bands")) << reply;
        EXPECT_TRUE(reply.at("global").is_number() && reply.at("global").get<double>() == 0.0) << reply;
        const std::vector<eq::Band> bands = bands_of(reply);
        EXPECT_LE(bands.size(), 10u);
        // These two are checked on the JSON itself, because they ask whether a member was sent at
        // all. Q is optional in eq::Band and is dereferenced further down.
        for (const json::Value& b : reply.at("bands")) {
            EXPECT_FALSE(b.contains("channels")) << b;
            EXPECT_TRUE(b.contains("q")) << b;
        }
        for (const eq::Band& b : bands) {
            EXPECT_TRUE(b.type == eq::BandType::Peak || b.type == eq::BandType::LowShelf || b.type == eq::BandType::HighShelf);
            EXPECT_FALSE(b.bypass);
            EXPECT_GE(b.frequency, 30.0);
            EXPECT_LE(b.frequency, 10000.0);
            EXPECT_GE(b.bandwidth, 0.05);
            EXPECT_LE(b.bandwidth, 5.0);
            EXPECT_GE(*b.q, 0.1);
            EXPECT_LE(*b.q, 40.0);
            EXPECT_GE(b.gain, -12.0);
            EXPECT_LE(b.gain, 6.0);
        }
        // Nowhere above +6 dB, between the grid's points included.
        std::vector<double> fine;
        // Steps of 1/192 octave, eight to each step of the room grid, so that a narrow peak or an
        // overlap of two bands between grid points is seen as well.
        for (double f = 30.0; f <= 10000.0; f *= std::exp2(1.0 / 192.0)) fine.push_back(f);
        // The margin of a millionth of a dB leaves room for rounding when the sum sits exactly at
        // 6 dB.
        for (double level : level_db(bands, fine)) EXPECT_LE(level, 6.000001);
    }
    // The room's correction itself is followed closely.
    const std::vector<eq::Band> bands = bands_of(send(fit_message(hz, cases[0].db, 0, 0, 10)));
    const std::vector<double> fitted = level_db(bands, hz);
    double sum = 0.0;
    for (std::size_t i = 0; i < hz.size(); ++i) sum += (fitted[i] - cases[0].db[i]) * (fitted[i] - cases[0].db[i]);
    EXPECT_LT(std::sqrt(sum / static_cast<double>(hz.size())), 0.5);
}

TEST_F(PersonalAutoEqLibrary, BassAndTiltMoveAHeadphoneCorrectionAsTheyAsk) {
    // Bass lifts the lowest frequencies by its dB and leaves the mids; tilt turns the
    // curve about 1 kHz by its dB per octave (3 octaves: 125 Hz down, 8 kHz up, by 3 dB).
    const auto columns = csv_columns(kHd650 + ".csv", {"frequency", "equalization"});
    const std::vector<double>& hz = columns[0];
    const std::vector<double>& db = columns[1];
    const std::vector<double> at{20.0, 125.0, 1000.0, 8000.0};
    // Gives the level of the fitted bands, not of the requested curve, at the four frequencies in
    // at. The checks below therefore cover the whole path from message to bands.
    const auto curve = [&](double bass, double tilt) {
        const json::Value reply = send(fit_message(hz, db, bass, tilt, std::nullopt));
        EXPECT_LE(reply.at("bands").size(), 10u) << "ten bands unless told";
        return level_db(bands_of(reply), at);
    };
    // The fit without bass or tilt is the baseline. Comparing fits with each other, rather than
    // with the target, keeps the error they have in common out of the differences.
    const std::vector<double> plain = curve(0, 0);
    const std::vector<double> bass = curve(6, 0);
    const std::vector<double> bright = curve(0, 1);
    EXPECT_NEAR(bass[0] - plain[0], 6.0, 0.5);
    EXPECT_NEAR(bass[2] - plain[2], 0.0, 0.3);
    EXPECT_NEAR(bass[3] - plain[3], 0.0, 0.3);
    // Taking off the level at 1 kHz first removes any shift of the whole curve and leaves only its
    // slope. 125 Hz is log2(125/1000) = -3 octaves away, so a tilt of 1 dB per octave gives -3 dB;
    // 8 kHz is 3 octaves up and gives +3 dB.
    EXPECT_NEAR((bright[1] - bright[2]) - (plain[1] - plain[2]), -3.0, 0.5);
    EXPECT_NEAR((bright[3] - bright[2]) - (plain[3] - plain[2]), 3.0, 0.5);
}

TEST_F(PersonalAutoEqLibrary, FewerBandsWhenAskedAndNoneForNothing) {
    const std::vector<double> hz = room_grid();
    std::vector<double> db(hz.size());
    // One period is 2 pi * 9, about 57 points or 2.4 octaves, so the grid holds some seven humps
    // and dips: more than three bands can each take one of, which puts the limit to use.
    for (std::size_t i = 0; i < hz.size(); ++i) db[i] = 4.0 * std::sin(static_cast<double>(i) / 9.0);
    EXPECT_LE(send(fit_message(hz, db, 0, 0, 3)).at("bands").size(), 3u);
    // Zero is a valid count, and the reply still carries "bands" as an empty array. A flat curve
    // gives the same even though ten bands are allowed.
    EXPECT_EQ(send(fit_message(hz, db, 0, 0, 0)).at("bands"), json::Value::array());
    EXPECT_EQ(send(fit_message(hz, std::vector<double>(hz.size(), 0.0), 0, 0, 10)).at("bands"), json::Value::array());
}

// Each message differs from a good one in a single member, so the sentence in the reply can only
// be about that member.
TEST_F(PersonalAutoEqLibrary, RefusesMessagesItCannotFitWithASentence) {
    const std::vector<double> hz = room_grid();
    const std::vector<double> db(hz.size(), 1.0);
    const auto with = [&](const char* key, json::Value value) {
        json::Value m = fit_message(hz, db, 0, 0, 10);
        // A null value stands for leaving the member out, so this helper can't send a null.
        if (value.is_null()) m.erase(key);
        else m[key] = std::move(value);
        return m;
    };
    std::vector<double> falling = hz;
    std::swap(falling[3], falling[4]);
    std::vector<double> nyquist = hz;
    // Only the last point changes, so the frequencies still rise and the range is what gets
    // refused. Exactly 24000 Hz is already too high.
    nyquist.back() = 24000.0;
    struct Case {
        json::Value message;
        std::string error;
    } cases[] = {
        {with("bass", nullptr), "missing field `bass`"},
        {with("tilt", "1"), "invalid type: string, expected a number for `tilt`"},
        {with("equalization", std::vector<double>(hz.size() - 1, 0.0)), "frequencies and equalization differ in length"},
        {with("frequencies", falling), "frequencies must rise from point to point"},
        {with("frequencies", nyquist), "frequencies must lie above 0 Hz and below 24000 Hz"},
        {with("bands", 21), "bands must be from 0 to 20"},
        {with("bands", -1), "invalid value: integer `-1`, expected a non-negative integer for `bands`"},
        {with("bass", 12.5), "bass must be from -12 to 12 dB"},
        {with("tilt", -1.5), "tilt must be from -1 to 1 dB per octave"},
        {with("equalization", std::vector<double>(hz.size(), 41.0)), "equalization values must lie from -40 to 40 dB"},
    };
    // The whole reply is compared, so an error that came with any other member would fail too.
    for (const Case& c : cases) EXPECT_EQ(send(c.message), (json::Value{{"error", c.error}})) << c.message.dump();
    // Sent as raw text, since the closing brace is missing and no json::Value could produce it.
    // Only the start of the sentence is compared; the rest depends on the parser.
    EXPECT_EQ(json::parse(host->send("{\"type\":\"fit\"")).at("error").get<std::string>().rfind("the request doesn't read: ", 0), 0u);
}

TEST_F(PersonalAutoEqLibrary, AnswersOtherMessagesWithNothing) {
    for (const char* message : {R"({"settings":{},"type":"configure"})", R"({"headroom":1,"type":"host"})",
                                R"({"type":"device","device":"speakers"})", R"({"type":"status"})"})
        EXPECT_EQ(host->send(message), "{}") << message;
    // The library answers messages but processes no sound, so asking it for a stage gives null.
    EXPECT_EQ(host->stage(2, 48000.0), nullptr);
}

}  // namespace messages_test
}  // namespace
}  // namespace korvel::testing
