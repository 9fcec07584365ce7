// The bodies of the volume routes, read strictly: what each member may be and the
// reader's sentence for what it refuses.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/volume/requests.h"

namespace zov {
namespace {
namespace requests_test {

namespace json = korvel::json;

TEST(VolumeRequests, MembersMayBeLeftOutOrNullButDeviceMustBeText) {
    // The whole number -12 in the body is read as the double -12.0, and the two members left out
    // come back empty rather than as defaults.
    VolumeRequest request = volume_request_from_json(json::parse(R"({"db": -12})"));
    EXPECT_EQ(request.db, -12.0);
    EXPECT_FALSE(request.mute);
    EXPECT_FALSE(request.device);
    // A null `db` reads the same as one left out; `device` gets no such leniency, as the first
    // refused body below shows.
    request = volume_request_from_json(json::parse(R"({"db": null, "mute": true, "device": "usb"})"));
    EXPECT_FALSE(request.db);
    EXPECT_EQ(request.mute, true);
    EXPECT_EQ(request.device, "usb");
}

struct Case {
    const char* body;
    const char* sentence;  // a part of the reader's sentence
};

// `N` is deduced from the array, so a table can grow without a count being kept beside it; `read`
// is the reader under test.
template <std::size_t N, class Read>
void refuses(const Case (&cases)[N], Read read) {
    for (const Case& c : cases) {
        try {
            read(json::parse(c.body));
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.body << " was read";
        } catch (const json::Error& e) {
            // Matching a part leaves the rest of the sentence free to change.
            EXPECT_NE(std::string(e.what()).find(c.sentence), std::string::npos) << c.body << ": " << e.what();
        }
    }
}

TEST(VolumeRequests, RefusedBodiesNameWhatIsWrong) {
    const Case volume[] = {
        {R"({"device": null})", "`device`"},
        {R"({"db": "-3"})", "`db`"},
        {R"({"mute": 1})", "`mute`"},
        {R"({"volume": 1})", "unknown field `volume`"},
        {R"([-3])", "struct VolumeRequest"},
    };
    refuses(volume, volume_request_from_json);
    // Unlike the volume body, this one must carry both members: a null `db` is accepted but a
    // missing one is not.
    const Case limit[] = {
        {R"({"device": "A"})", "missing field `db`"},
        {R"({"db": -3})", "missing field `device`"},
        {R"({"device": "A", "db": "x"})", "`db`"},
        {R"({"device": "A", "db": null, "mute": true})", "unknown field `mute`"},
        {R"("A")", "struct VolumeLimitRequest"},
    };
    refuses(limit, volume_limit_request_from_json);
}

TEST(VolumeRequests, ANullLimitAsksForNone) {
    const VolumeLimitRequest request = volume_limit_request_from_json(json::parse(R"({"device": "A", "db": null})"));
    EXPECT_EQ(request.device, "A");
    EXPECT_FALSE(request.db);
    EXPECT_EQ(volume_limit_request_from_json(json::parse(R"({"device": "A", "db": -20})")).db, -20.0);
}

}  // namespace requests_test
}  // namespace
}  // namespace zov
