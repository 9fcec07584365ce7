// The routes of a user's volume row on the real korveld: output settings, the volume
// and its cap, per-app volumes and the trial correction. Without audio they store and
// refuse; on a simulated world the speakers' recording shows what they changed.

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {
namespace volume_routes_test {

using namespace std::chrono_literals;

// Adds nothing to DaemonRoutes; it only gives these tests a suite name of their own.
class VolumeRoutes : public DaemonRoutes {};

// Runs a table of bad requests against one daemon, then compares the state file and the revision
// with what they were before the first. As a refusal must change nothing, the cases don't depend
// on their order, and a new one can go anywhere in the table.
TEST_F(VolumeRoutes, BadBodiesAreRefusedWithTheirSentenceAndStoreNothing) {
    start();
    // One write first, so the file exists to compare.
    ASSERT_EQ(call("POST", "/apps/com.example.player", R"({"db": -6})")->status, 200);
    const auto file_before = read_file(data_ / "zov.json");
    // Kept beside the file's text because it also catches a write that leaves the same bytes but
    // counts as a change.
    const std::uint64_t revision_before = revision();
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
        std::string sentence;  // whole, or the beginning when it ends in "..."
    };
    // The pairs show which check comes first: without an output device, a malformed volume body
    // still gets 400, and only a well-formed one reaches the 503. The expected_revision case needs
    // the store to be at some revision other than 1 by then. In the paths, %0A decodes to a
    // newline and %ZZ is not a valid escape; both must end as a bad uid.
    const Case cases[] = {
        {"POST", "/volume", "{}", 400, "expected db or mute"},
        // The reader refuses a number beyond the 64-bit range before the route sees it.
        {"POST", "/volume", R"({"db": 1e999})", 400, "invalid JSON: number overflow..."},
        {"POST", "/volume", R"({"db": "-3"})", 400, "invalid JSON: invalid type..."},
        {"POST", "/volume", R"({"device": null, "db": -3})", 400, "invalid JSON: invalid type: null..."},
        {"POST", "/volume", R"({"db": -3, "gain": 1})", 400, "invalid JSON: unknown field `gain`..."},
        {"POST", "/volume", R"({"db": -3, "db": -4})", 400, "invalid JSON: duplicate field `db`..."},
        {"POST", "/volume", R"({"db": -3})", 503, "no output device"},
        {"GET", "/volume", "", 503, "no output device"},
        {"POST", "/volume/limit", R"({"device": "A"})", 400, "invalid JSON: missing field `db`"},
        {"POST", "/volume/limit", R"({"device": "A", "db": 1e999})", 400, "invalid JSON: number overflow..."},
        {"POST", "/volume/limit", R"({"device": "A", "db": -10})", 503, "no output device"},
        {"POST", "/apps/com..example", R"({"db": -3})", 400, R"(bad app id "com..example": an app ID, or system)"},
        {"DELETE", "/apps/.hidden", "", 400, R"(bad app id ".hidden": an app ID, or system)"},
        {"POST", "/apps/com.example.a", "[1]", 400, "expected an object with db or mute"},
        {"POST", "/apps/com.example.a", "-3", 400, "expected an object with db or mute"},
        {"POST", "/apps/com.example.a", "{", 400, "invalid JSON: ..."},
        {"POST", "/apps/com.example.a", R"({"db": -3, "pan": 1})", 400, "invalid JSON: unknown field `pan`..."},
        {"POST", "/apps/com.example.a", "{}", 400, "expected db or mute"},
        {"POST", "/apps/com.example.a", R"({"db": 1e999})", 400, "invalid JSON: number overflow..."},
        {"POST", "/outputs/%0A", R"({"kind": "speakers"})", 400, "bad output uid"},
        {"POST", "/outputs/usb", R"({"kind": "headphone"})", 400, "invalid JSON: unknown variant `headphone`..."},
        {"POST", "/outputs/usb", R"({"colour": 1})", 400, "invalid JSON: unknown field `colour`..."},
        {"POST", "/outputs/usb", R"({"correction": "nope"})", 404, "no such preset"},
        {"POST", "/outputs/usb", R"({"kind": "speakers", "expected_revision": 1})", 409,
         "the store changed since: review the output again"},
        {"POST", "/outputs/usb", R"({"kind": "speakers", "require_current": true})", 409,
         "that output isn't the current one: review the output again"},
        {"POST", "/outputs/usb", R"({"gain_moving": true})", 409,
         "Keep full volume needs the device's own volume, and this output plays at korvel's volume"},
        {"POST", "/outputs/usb/trial-correction", "[1]", 400, "a correction's curve is an object"},
        {"POST", "/outputs/usb/trial-correction", R"({"bands": 3})", 400, "bad trial correction: ..."},
        {"POST", "/outputs/%0A/trial-correction", "{}", 400, "bad output uid"},
        {"DELETE", "/outputs/%ZZ/trial-correction", "", 400, "bad output uid"},
    };
    for (const Case& c : cases) {
        auto reply = call(c.method, c.target, c.body);
        // Must be an ASSERT, since the lines below dereference the reply. The message names the
        // request because the cases share this loop.
        ASSERT_TRUE(reply) << c.method << " " << c.target;
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target << " " << c.body << ": " << reply->body;
        const std::string error = error_of(*reply);
        // The three dots are cut off before comparing, so "invalid JSON: ..." checks only that the
        // error starts with "invalid JSON: " and leaves the parser's own detail free.
        if (c.sentence.ends_with("...")) {
            EXPECT_TRUE(error.starts_with(c.sentence.substr(0, c.sentence.size() - 3))) << c.target << " " << c.body << ": " << error;
        } else {
            EXPECT_EQ(error, c.sentence) << c.target << " " << c.body;
        }
        // Accepted writes carry this header with the new revision, so its absence shows that the
        // refusal did not pass for a write.
        EXPECT_EQ(reply->count("Korvel-Revision"), 0) << c.target << " " << c.body;
    }
    // Compared once after the loop: a failure here says that some case stored something, not which
    // one.
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before);
    EXPECT_EQ(revision(), revision_before);
}

// Follows app rows through their life: clamped on entry, changed one field at a time, removed once
// back at the defaults, and reset by DELETE. The steps build on each other, so their order
// matters.
TEST_F(VolumeRoutes, AppVolumesAreClampedSavedListedAndReset) {
    start();
    auto listed = get_json("/apps");
    // Compared as text, which also fixes the order of the keys and the way 0.0 is written. The
    // system row is listed although nothing has been stored for it.
    EXPECT_EQ(json::write(listed),
              R"({"apps":[{"applied":true,"call":false,"db":0.0,"id":"system","mute":false,"name":"System sounds","playing":false}]})");

    // Base for the revision check below: one accepted write must move it by exactly one.
    const std::uint64_t first = revision();
    auto reply = call("POST", "/apps/com.example.player", R"({"db": -100})");
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(first + 1));
    // The request for -100 dB comes back as -60, the lowest level. With no other name known for
    // the app, its ID serves as the name.
    EXPECT_EQ(json::parse(reply->body)["apps"][0],
              (json::Value{{"applied", true}, {"call", false}, {"db", -60.0}, {"id", "com.example.player"},
                           {"mute", false}, {"name", "com.example.player"}, {"playing", false}}));
    reply = call("POST", "/apps/com.example.player", R"({"mute": true})");
    ASSERT_EQ(reply->status, 200) << reply->body;
    // The body held only mute, so the -60 dB from the write before must still be there. The file
    // keeps just the level, the mute and the name; applied, call and playing appear only in the
    // reply.
    EXPECT_EQ(state_file()["apps"]["com.example.player"],
              (json::Value{{"db", -60.0}, {"mute", true}, {"name", "com.example.player"}}));

    // Back at 0 dB and unmuted, the row goes.
    reply = call("POST", "/apps/com.example.player", R"({"db": 4, "mute": false})");
    ASSERT_EQ(reply->status, 200) << reply->body;
    // The 4 dB asked for counts as 0 dB, which makes the row a default one. Either form passes: no
    // "apps" object at all, or one without this app.
    EXPECT_FALSE(state_file().contains("apps") && state_file()["apps"].contains("com.example.player"));

    // The system sounds keep their name; DELETE answers with a new revision even when
    // there was no row.
    reply = call("POST", "/apps/system", R"({"db": -12})");
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(state_file()["apps"]["system"]["name"], "System sounds");
    const std::uint64_t before_reset = revision();
    reply = call("DELETE", "/apps/system");
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(before_reset + 1));
    // Index 0 is the system row again, because the player's row was removed above.
    EXPECT_EQ(json::parse(reply->body)["apps"][0]["db"], 0.0);
    reply = call("DELETE", "/apps/com.example.never");
    ASSERT_EQ(reply->status, 200) << reply->body;
    // Counted from the same base as the first DELETE, so a write added between the two would break
    // this sum.
    EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(before_reset + 2));
}

// Stores settings for two outputs that are not connected, changes them field by field, and checks
// the reply, the list and the state file.
TEST_F(VolumeRoutes, OutputSettingsAreStoredClearedWithNullAndListed) {
    start();
    EXPECT_EQ(json::write(get_json("/outputs")), R"({"current":null,"outputs":[]})");

    // Sent back as expected_revision, so it must be read right before the write: any write in
    // between would turn the 200 into a 409.
    const std::uint64_t at = revision();
    auto reply = call("POST", "/outputs/usb%20dac",
                      R"({"kind": "headphones", "correction": "flat", "expected_revision": )" + std::to_string(at) + "}");
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(reply->header("Korvel-Revision"), std::to_string(at + 1));
    // The uid comes back decoded, with a space for %20. "gated" is worked out from the kind and
    // was not sent: headphones gate the widener.
    EXPECT_EQ(json::write(json::parse(reply->body)),
              R"({"correction":"flat","gain_moving":false,"gated":["widener"],"kind":"headphones",)"
              R"("limit":{"hardware":null,"software":null},"name":null,"uid":"usb dac"})");

    // Left out changes nothing; null clears.
    reply = call("POST", "/outputs/usb%20dac", R"({"correction": null})");
    ASSERT_EQ(reply->status, 200) << reply->body;
    auto profile = json::parse(reply->body);
    // Only the correction was sent as null, so the kind set by the first write must survive.
    EXPECT_EQ(profile["kind"], "headphones");
    EXPECT_EQ(profile["correction"], nullptr);
    reply = call("POST", "/outputs/usb%20dac", R"({"kind": null})");
    ASSERT_EQ(reply->status, 200) << reply->body;
    EXPECT_EQ(json::parse(reply->body)["kind"], nullptr);
    // Without a kind nothing is gated, so clearing the kind must empty this list too.
    EXPECT_EQ(json::parse(reply->body)["gated"], json::Value::array());
    reply = call("POST", "/outputs/a-speaker", R"({"kind": "speakers", "gain_moving": false})");
    ASSERT_EQ(reply->status, 200) << reply->body;
    // Speakers gate the crossfeed, where headphones gate the widener. An explicit false for
    // gain_moving is accepted here, though true is refused for an output that plays at korvel's
    // volume.
    EXPECT_EQ(json::parse(reply->body)["gated"], json::Value::array({"crossfeed"}));

    const json::Value outputs = get_json("/outputs");
    // An ASSERT, since the next lines index both rows. An output whose kind and correction were
    // both cleared is still listed, unlike an app row back at its defaults.
    ASSERT_EQ(outputs["outputs"].size(), 2u);
    // "usb dac" was stored first, so finding "a-speaker" ahead of it shows that the list does not
    // follow the order of the writes.
    EXPECT_EQ(outputs["outputs"][0]["uid"], "a-speaker");
    EXPECT_EQ(outputs["outputs"][1]["uid"], "usb dac");
    // The file is keyed by the decoded uid as well, under the plugin's own entry.
    const json::Value record = state_file()["plugins"]["zov.outputs"]["usb dac"];
    EXPECT_EQ(record["kind"], nullptr);
    EXPECT_EQ(record["correction"], nullptr);
}

}  // namespace volume_routes_test
}  // namespace
}  // namespace korvel::testing
