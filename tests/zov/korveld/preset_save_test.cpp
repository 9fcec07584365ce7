// Saving, exporting and drawing presets on a running daemon, as the application does:
// POST /presets (a built-in's edited copy announced with the list), GET
// /presets/<id>/export, POST /presets/import and GET /response. The drawn response is
// checked against the cookbook peaking filter evaluated here, apart from the daemon's
// own design code.

#include <cmath>
#include <complex>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/event_reader.h"
#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {
namespace preset_save_test {

// The cookbook filter is evaluated at this rate and the daemon's reported sample_rate is compared
// with it, since the same bell drawn at another rate has another curve near the top of the band.
constexpr double kRateHz = 48000.0;  // the rate without an engine

// Centre frequency, gain at the centre and Q. The same values go to the daemon through bands_of
// and to cookbook_peak_db, so both sides of the comparison describe one filter.
struct Bell {
    double hz, db, q;
};

// Starts from an explicit array so that no bells gives [] and not null. Each band carries
// bandwidth 1.0 beside its own q. One octave is a Q near 1.41, so a bell with q 2.0 matches the
// cookbook curve only if q decides its width.
json::Value bands_of(const std::vector<Bell>& bells) {
    json::Value bands = json::Value::array();
    for (const Bell& b : bells)
        bands.push_back({{"type", 0}, {"bypass", false}, {"frequency", b.hz}, {"gain", b.db}, {"bandwidth", 1.0}, {"q", b.q}});
    return bands;
}

// A body without an id, which the daemon has to supply. The automatic preamp is off so that global
// stays at -2.5, the level the expected response starts from.
json::Value posted(const std::string& name, const std::vector<Bell>& bells) {
    return json::Value{{"name", name}, {"kind", "parametric"}, {"auto_preamp", false}, {"global", -2.5}, {"bands", bands_of(bells)}};
}

// |H(e^jw)| in dB of the cookbook peaking filter.
double cookbook_peak_db(const Bell& bell, double f_hz) {
    // The square root of the linear gain, because the filter applies it once above and once below
    // the fraction: at the centre |H| is a * a. For 6 dB, a is about 1.413 and a * a about 1.995,
    // which is 6 dB again.
    const double a = std::pow(10.0, bell.db / 40.0);
    const double w0 = 2 * std::numbers::pi * bell.hz / kRateHz;
    // Half the bandwidth term, so q must not be zero. A 1000 Hz bell with q 1.41 has w0 near 0.131
    // and alpha near 0.046.
    const double alpha = std::sin(w0) / (2 * bell.q);
    // One sample of delay at the frequency asked for; z1 * z1 below is two samples.
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f_hz / kRateHz);
    // The coefficients aren't divided by the leading 1 + alpha / a, as that factor cancels in the
    // ratio. With a gain of 0 dB, a is 1, both halves are equal and the result is 0 dB.
    const std::complex<double> h = (1 + alpha * a - 2 * std::cos(w0) * z1 + (1 - alpha * a) * z1 * z1) /
                                   (1 + alpha / a - 2 * std::cos(w0) * z1 + (1 - alpha / a) * z1 * z1);
    return 20 * std::log10(std::abs(h));
}

class PresetSave : public DaemonRoutes {
protected:
    void SetUp() override { start(); }
    // Posts a preset and returns the parsed answer. It returns a value, so it can't use the ASSERT
    // macros, which need a void function: a wrong status is recorded and the test goes on with
    // whatever body came.
    json::Value post(const json::Value& body, int status = 200) {
        auto reply = call("POST", "/presets", json::write(body));
        EXPECT_TRUE(reply);
        // EXPECT_TRUE doesn't stop the function, so this return keeps the lines below from reading
        // a reply that isn't there.
        if (!reply) return json::Value();
        EXPECT_EQ(reply->status, status) << reply->body;
        return json::parse(reply->body);
    }
};

TEST_F(PresetSave, ASavedPresetExportsImportsBackAndDrawsItsCookbookResponse) {
    const std::vector<Bell> bells = {{1000.0, 6.0, 1.41}, {5000.0, -4.0, 2.0}};
    // The colon and the slash are there for the export: each becomes a dash in the file name
    // expected below.
    json::Value body = posted("Two bells: A/B", bells);
    body["select"] = true;
    json::Value saved = post(body);
    const std::string id = saved["id"].get<std::string>();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(get_json("/state")["selected"], id);
    EXPECT_EQ(get_json("/presets/selected"), saved);
    // A second post without an id, and one whose id is a number, get ids of their own.
    const json::Value again = post(posted("Again", bells));
    json::Value numbered = posted("Numbered", bells);
    numbered["id"] = 7;
    const json::Value third = post(numbered);
    EXPECT_NE(again["id"], saved["id"]);
    EXPECT_NE(third["id"], again["id"]);
    EXPECT_NE(third["id"], saved["id"]);

    auto exported = call("GET", "/presets/" + id + "/export?format=korvel");
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->status, 200) << exported->body;
    json::Value file = json::parse(exported->body);
    EXPECT_EQ(file["format"], "korvel");
    EXPECT_EQ(file["filename"], "Two bells- A-B.korvel");
    auto imported = call("POST", "/presets/import", json::write(json::Value{{"text", file["text"]}}));
    ASSERT_TRUE(imported);
    ASSERT_EQ(imported->status, 200) << imported->body;
    json::Value read_back = json::parse(imported->body);
    EXPECT_NE(read_back["id"], saved["id"]);
    // An import takes a fresh id, so that one field is set back before the whole presets are
    // compared; a difference in any other field still fails.
    read_back["id"] = saved["id"];
    EXPECT_EQ(read_back, saved);

    json::Value response = get_json("/response?points=20");
    EXPECT_EQ(response["sample_rate"], kRateHz);
    ASSERT_EQ(response["frequencies"].size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        // A logarithmic grid from 20 Hz to 20 kHz, both ends included: i = 0 gives 20, i = 1 about
        // 28.8 and i = 19 gives 20 * 1000 = 20000.
        const double f = 20.0 * std::pow(1000.0, static_cast<double>(i) / 19.0);
        EXPECT_NEAR(response["frequencies"][i].get<double>(), f, 1e-9 * f);
        double expected = -2.5;
        // The bands run in series, so their levels in dB add up on top of the global gain.
        for (const Bell& b : bells) expected += cookbook_peak_db(b, f);
        for (std::size_t channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(response["channels"][channel][i].get<double>(), expected, 0.01) << f << " Hz, channel " << channel;
    }
    EXPECT_TRUE(response["correction"].is_null());
    EXPECT_TRUE(response["preview"].is_null());
    // The grid keeps 2 to 2000 points.
    EXPECT_EQ(get_json("/response?points=1")["frequencies"], (json::Value{20.0, 20000.0}));
    // A count outside the range is answered with the nearest one allowed, not refused: 5000 gives
    // 2000 points, as 1 gave the two ends.
    EXPECT_EQ(get_json("/response?points=5000")["frequencies"].size(), 2000u);
}

TEST_F(PresetSave, SavingInPlaceKeepsThePresetsPlace) {
    const json::Value first = post(posted("First", {{1000.0, 3.0, 1.0}}));
    // A second preset stands behind the first, so an edit that removed the old entry and appended
    // the new one would change the order and fail below.
    const json::Value second = post(posted("Second", {{1000.0, 3.0, 1.0}}));
    json::Value edited = posted("First, edited", {{2000.0, -3.0, 1.0}});
    // The id of a stored preset is what makes this post a replacement and not an addition.
    edited["id"] = first["id"];
    EXPECT_EQ(post(edited)["name"], "First, edited");
    // The fresh store's own preset comes first; the edited one keeps its place after it.
    std::vector<json::Value> ids;
    const json::Value listed = get_json("/presets");
    for (const auto& preset : listed)
        if (!preset["builtin"].get<bool>()) ids.push_back(preset["id"]);
    EXPECT_EQ(ids, (std::vector<json::Value>{"flat", first["id"], second["id"]}));
    EXPECT_EQ(state_file()["presets"][1]["name"], "First, edited");
}

// The application edits a built-in preset as its edited copy: the first edit saves the
// copy under a new id and selects it. The list is announced with it, under the save's
// revision; nothing synced changed, so no "sync" follows.
TEST_F(PresetSave, ABuiltInsFirstEditedCopyIsAnnouncedWithTheList) {
    EventReader events(daemon_->port());
    // The stream has to be running before the save: once this frame is in, the reader is connected
    // and can't miss the announcement that follows.
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    const json::Value before = get_json("/presets");
    json::Value copy;
    // There is no break, so the last parametric built-in is the one copied. If none is listed,
    // copy stays null and the assertion below ends the test before fields are set on it.
    for (const auto& preset : before)
        if (preset["builtin"].get<bool>() && preset["kind"] == "parametric") copy = preset;
    ASSERT_TRUE(copy.is_object()) << json::write(before);
    const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    copy["id"] = id;
    copy["name"] = copy["name"].get<std::string>() + " (Edited)";
    // The copy was taken whole from the list and says builtin true until this line.
    copy["builtin"] = false;
    copy["bands"] = bands_of({{1000.0, 4.0, 1.0}});
    copy["select"] = true;
    auto reply = call("POST", "/presets", json::write(copy));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    const std::string revision = reply->header("Korvel-Revision");
    ASSERT_FALSE(revision.empty());

    // The revision from the reply picks out this save's frame, and the text ends at "data: " so
    // that the payload begins right after it.
    const std::string frame = "event: presets\nid: " + revision + "\ndata: ";
    ASSERT_TRUE(events.wait_for(frame)) << events.received();
    ASSERT_TRUE(events.wait_for("event: state\nid: " + revision + "\n"));
    const std::string& seen = events.received();
    const auto start = seen.find(frame) + frame.size();
    // A blank line closes a frame. Compact JSON holds no raw line breaks, so the first one after
    // the payload's start is its end.
    const auto end = seen.find("\n\n", start);
    ASSERT_NE(end, std::string::npos);
    const json::Value listed = json::parse(seen.substr(start, end - start));
    // Every preset listed before, then the copy after them, as GET /presets has it.
    ASSERT_EQ(listed.size(), before.size() + 1);
    EXPECT_EQ(listed.back()["id"], id);
    EXPECT_EQ(listed.back()["builtin"], false);
    EXPECT_EQ(listed, get_json("/presets"));
    // Written as every frame is: compact, the keys of every object sorted.
    json::Value sorted = listed;
    json::sort_keys(sorted);
    // The check against GET /presets compares values; this one compares bytes, so a stray space or
    // an unsorted key in the frame fails here.
    EXPECT_EQ(seen.substr(start, end - start), json::write(sorted));
    EXPECT_EQ(get_json("/state")["selected"], id);
    EXPECT_EQ(seen.find("event: sync\nid: " + revision + "\n"), std::string::npos);
}

// Edits in place, of one preset again and again and then of others, are each announced
// with the whole list as GET /presets gives it, written as every frame is.
TEST_F(PresetSave, EveryEditInPlaceIsAnnouncedWithTheWholeList) {
    std::vector<json::Value> saved;
    // Saved before the reader connects; the frames awaited below belong to the edits.
    for (const char* name : {"One", "Two", "Three"}) saved.push_back(post(posted(name, {{1000.0, 3.0, 1.0}})));
    EventReader events(daemon_->port());
    ASSERT_TRUE(events.wait_for("event: volume\ndata: null\n\n"));
    // Each pair is an index into saved and the new gain. Preset 1 is edited three times running,
    // then 0 and 2, then 1 again, which covers a repeated edit, a change of preset and a return to
    // an earlier one.
    const std::vector<std::pair<std::size_t, double>> edits = {{1, 1.0}, {1, -2.0}, {1, 5.5}, {0, 2.0}, {2, -1.0}, {1, 0.5}};
    for (const auto& [which, gain] : edits) {
        SCOPED_TRACE(std::to_string(which) + " at " + std::to_string(gain) + " dB");
        json::Value edited = posted(saved[which]["name"].get<std::string>(), {{1000.0, gain, 1.0}});
        edited["id"] = saved[which]["id"];
        auto reply = call("POST", "/presets", json::write(edited));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200) << reply->body;
        // Frames of earlier edits stay in the received text, so the search needs this edit's own
        // revision to avoid finding an old list.
        const std::string frame = "event: presets\nid: " + reply->header("Korvel-Revision") + "\ndata: ";
        ASSERT_TRUE(events.wait_for(frame)) << events.received();
        ASSERT_TRUE(events.wait_for("event: state\nid: " + reply->header("Korvel-Revision") + "\n"));
        const std::string& seen = events.received();
        const auto start = seen.find(frame) + frame.size();
        const auto end = seen.find("\n\n", start);
        ASSERT_NE(end, std::string::npos);
        const json::Value listed = json::parse(seen.substr(start, end - start));
        EXPECT_EQ(listed, get_json("/presets"));
        json::Value sorted = listed;
        json::sort_keys(sorted);
        EXPECT_EQ(seen.substr(start, end - start), json::write(sorted));
    }
}

TEST_F(PresetSave, RefusalsStoreNothing) {
    const std::uint64_t before = revision();
    // The raw text, not the parsed value, so that even a rewrite with the same content would show.
    const auto file_before = read_file(data_ / "zov.json");
    json::Value empty_id = posted("x", {});
    // An empty id is refused, unlike a missing or a numeric one, which is replaced by a fresh id.
    empty_id["id"] = "";
    json::Value route_id = posted("x", {});
    route_id["id"] = "draft";
    json::Value builtin = posted("x", {});
    builtin["id"] = "graphic-normal";
    json::Value no_name = posted("x", {});
    no_name.erase("name");
    json::Value inaudible = posted("x", {{-5.0, 6.0, 1.0}});
    json::Value long_description = posted("x", {});
    // 256 KiB is 262144 bytes, so the description alone exceeds the limit.
    long_description["description"] = std::string(300000, 'a');
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {"empty id", json::write(empty_id), 400, R"(bad id "": use 1-64)"},
        {"route id", json::write(route_id), 400, R"(bad id "draft": it names a route)"},
        {"built-in id", json::write(builtin), 409, "built-in presets are read-only; save a copy instead"},
        {"no name", json::write(no_name), 400, "invalid preset: "},
        {"not an object", "[1]", 400, "invalid preset: "},
        {"negative frequency", json::write(inaudible), 400, "invalid preset: "},
        {"too long", json::write(long_description), 413, "the preset is over 256 KiB as a .korvel file"},
        {"no draft to end", json::write([&] { json::Value b = posted("x", {}); b["end_draft"] = "yes"; return b; }()), 400,
         "invalid preset: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = call("POST", "/presets", c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix; the rest of the message is left open.
        EXPECT_EQ(error_of(*reply).rfind(c.error_start, 0), 0u) << error_of(*reply);
    }
    EXPECT_EQ(revision(), before);
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before);
}

TEST_F(PresetSave, ExportRefusals) {
    const json::Value saved = post(posted("Bells", {{1000.0, 6.0, 1.41}}));
    const std::string id = saved["id"].get<std::string>();
    struct Case {
        std::string target;
        int status;
        std::string error;
    };
    // The first target has both an unknown preset and an unknown format and gets 404: the preset
    // is looked up first. A missing format is reported as an empty one, and the names are
    // case-sensitive.
    const std::vector<Case> cases = {
        {"/presets/nothing/export?format=jpeg", 404, R"(no preset "nothing")"},
        {"/presets/" + id + "/export", 400, R"(bad format "": use apo, graphiceq or korvel)"},
        {"/presets/" + id + "/export?format=APO", 400, R"(bad format "APO": use apo, graphiceq or korvel)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto reply = call("GET", c.target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(error_of(*reply), c.error);
    }
    for (const char* format : {"apo", "graphiceq"}) {
        json::Value file = get_json("/presets/" + id + "/export?format=" + format);
        EXPECT_EQ(file["format"], format);
        // One side is made a std::string because comparing two char pointers would compare
        // addresses, not text.
        EXPECT_EQ(file["filename"], std::string("Bells") + (format == std::string("apo") ? " ParametricEQ.txt" : " GraphicEQ.txt"));
        EXPECT_FALSE(file["text"].get<std::string>().empty());
    }
}

}  // namespace preset_save_test
}  // namespace
}  // namespace korvel::testing
