// The phone remote's state, its people, its network choice and the requests that change it.
#include <gtest/gtest.h>

#include "app/wire/remote.h"
#include "app/wire/remote_requests.h"
#include "tests/app/wire_cases.h"

using namespace korvel::app;
using namespace korvel::app::testing;

namespace {

// The text stops before the closing brace so that bare() can add members to it; used by itself it
// isn't valid JSON. It holds the members a state can't do without, so a test that needs one of
// these missing has to spell out its own object.
const char* kBare = R"({"enabled":false,"port":7532,"running":false,"phones":[],
    "pairing":{"code":"9068","failures":0},"guests":[],"guest_access":"ask")";

// The extra members in `more` must start with a comma, because kBare ends right after a value:
// bare(R"(,"https":{})") gives one more member, while bare() just closes the object.
std::string bare(const std::string& more = "") {
    return std::string(kBare) + more + "}";
}

}  // namespace

// Each roundTrips call takes the text to read, the value it should give and the text that value
// should write. The first and last differ wherever reading is looser than writing.
TEST(WireRemote, TheSmallestAndTheFullState) {
    Remote small{false, 7532, false};
    small.pairing = PairingWindow{"9068", std::nullopt, 0};
    roundTrips(bare(), small, bare());
    // A null optional member reads the same as a missing one and isn't written back, so the
    // expected text is the bare one again.
    roundTrips(bare(R"(,"url_base":null,"error":null,"guests_browse_library":null,"https":null,"fallback":null,
                       "lan":null)"),
               small, bare());

    // Starting from a copy of small carries over port 7532, code "9068" and zero failures, which
    // the long text below must therefore repeat.
    Remote full = small;
    full.enabled = full.running = true;
    full.urlBase = "https://mac.example.net:7532";
    full.phones = {{"p1", "Pixel", 1700000000, 1700000500}};
    full.pairing.openUntil = 1700000600;
    full.guests = {{"g1", GuestLevel::musicControls, "Ann", 1700000000, 1700086400}};
    full.guestAccess = GuestAccess::full;
    full.guestsBrowseLibrary = true;
    // The values are positional and follow the order of the keys in the text: state, hostname,
    // url_base, ca, certificate_expires_at, error, next_retry_at. Neighbouring strings would swap
    // without a compile error.
    full.https = RemoteHttps{RemoteHttps::State::updatingAddress, "mac.example.net", "https://mac.example.net:7532",
                             "ZeroSSL", 1710000000, "The address didn't update.", 1700000900};
    full.fallback = RemoteFallback{true, 7533, true, "http://192.168.1.20:7533", std::nullopt};
    full.lan = RemoteLan{"en0", {{"en0", "192.168.1.20"}}};
    const char* text = R"({"enabled":true,"port":7532,"running":true,"url_base":"https://mac.example.net:7532",
        "phones":[{"id":"p1","name":"Pixel","paired_at":1700000000,"last_seen":1700000500}],
        "pairing":{"code":"9068","open_until":1700000600,"failures":0},
        "guests":[{"id":"g1","level":"music_controls","name":"Ann","joined_at":1700000000,"expires_at":1700086400}],
        "guest_access":"full","guests_browse_library":true,
        "https":{"state":"updating_address","hostname":"mac.example.net","url_base":"https://mac.example.net:7532",
                 "ca":"ZeroSSL","certificate_expires_at":1710000000,"error":"The address didn't update.",
                 "next_retry_at":1700000900},
        "fallback":{"enabled":true,"port":7533,"running":true,"url_base":"http://192.168.1.20:7533"},
        "lan":{"interface":"en0","interfaces":[{"name":"en0","address":"192.168.1.20"}]}})";
    roundTrips(text, full, text);

    // A second phone is added first, since a single one can't be out of order. Equality must see
    // the order of the list, or a state that merely reorders its phones would count as unchanged.
    Remote swapped = full;
    swapped.phones.push_back({"p2", "iPad", 1, 2});
    Remote reordered = swapped;
    std::swap(reordered.phones[0], reordered.phones[1]);
    EXPECT_NE(swapped, reordered);
}

TEST(WireRemote, OneBadMemberFailsTheWholeState) {
    refuses<Remote>(R"({"enabled":false,"port":7532,"running":false,"phones":[],
        "pairing":{"code":"9068","failures":0},"guest_access":"ask"})", "guests");
    refuses<Remote>(R"({"enabled":false,"port":7532,"running":false,"phones":[],
        "pairing":{"code":"9068","failures":0},"guests":[]})", "guest_access");
    // Each row adds one faulty member to an otherwise good state. For a wrong value the place is
    // the path to that value, as in "fallback.port" for "7533" in quotes. For a key missing from a
    // nested object it is the path to the object, so an interface without an address is reported
    // at "lan.interfaces[0]".
    const std::pair<const char*, const char*> cases[] = {
        {R"(,"https":{})", "https"},
        {R"(,"https":{"state":"sleeping"})", "https.state"},
        {R"(,"lan":{"interface":"en0"})", "lan"},
        {R"(,"lan":{"interfaces":[{"name":"en0"}]})", "lan.interfaces[0]"},
        {R"(,"fallback":{"enabled":true,"port":"7533","running":false})", "fallback.port"},
        {R"(,"guests_browse_library":"yes")", "guests_browse_library"},
    };
    for (auto [more, place] : cases) refuses<Remote>(bare(more), place);
    // The failure count is required even when it is zero; a window without it is refused, whereas
    // a missing open_until simply reads as empty.
    refuses<Remote>(R"({"enabled":false,"port":7532,"running":false,"phones":[],"pairing":{"code":"9068"},
        "guests":[],"guest_access":"ask"})", "pairing");
    // "ask" is a rule for new guests, never a guest's level.
    refuses<Remote>(R"({"enabled":false,"port":7532,"running":false,"phones":[],
        "pairing":{"code":"9068","failures":0},
        "guests":[{"id":"g","level":"ask","name":"A","joined_at":1,"expires_at":2}],"guest_access":"ask"})",
                    "guests[0].level");
    // The state is the one member https needs: {} was refused above, and this object with a state
    // and nothing else reads.
    EXPECT_EQ(json::decode<RemoteHttps>(R"({"state":"ready"})"), (RemoteHttps{RemoteHttps::State::ready}));
}

// The link is the base followed by "/#c=" and the pairing code. The argument picks the base: false
// takes the state's own urlBase, true takes the one inside fallback.
TEST(WireRemote, ThePairingLinkUsesTheChosenBase) {
    Remote r = json::decode<Remote>(bare(R"(,"url_base":"https://mac.local:7532")"));
    EXPECT_EQ(r.pairingURL(false), "https://mac.local:7532/#c=9068");  // even while the window is closed
    EXPECT_EQ(r.pairingURL(true), std::nullopt);
    // A fallback that is enabled and running but has no address yet still gives no link, the same
    // answer as having no fallback. The address set next is what makes the link appear.
    r.fallback = RemoteFallback{true, 7533, true};
    EXPECT_EQ(r.pairingURL(true), std::nullopt);
    r.fallback->urlBase = "http://10.0.0.3:7533";
    EXPECT_EQ(r.pairingURL(true), "http://10.0.0.3:7533/#c=9068");
    // The two bases don't stand in for each other: the fallback still has its address here, yet
    // asking for the main link gives nothing.
    r.urlBase.reset();
    EXPECT_EQ(r.pairingURL(false), std::nullopt);
}

TEST(WireRemote, TheCountdownRoundsUpToWholeSeconds) {
    const double now = 1700000000;
    struct Case {
        std::optional<std::int64_t> openUntil;
        double now;
        const char* text;
    };
    // The seconds left are rounded up and then split into minutes and seconds. With 600 seconds to
    // go and 0.8 gone, 599.2 becomes 600 and shows "10:00"; 0.4 seconds left shows "0:01", so zero
    // isn't shown while time remains. A missing or past end gives "0:00" instead of a negative
    // time. Minutes aren't folded into hours, so 10800 seconds read "180:00".
    const Case cases[] = {{std::nullopt, now, "0:00"},          {1700000000 - 5, now, "0:00"},
                          {1700000600, now + 0.8, "10:00"},     {1700000061, now, "1:01"},
                          {1700000001, now + 0.6, "0:01"},      {1700000600, now, "10:00"},
                          {1700000000 + 3 * 3600, now, "180:00"}};
    for (const Case& c : cases) EXPECT_EQ((PairingWindow{"1", c.openUntil, 0}).countdown(c.now), c.text);

    roundTrips(R"({"code":"1","open_until":null,"failures":2,"extra":1})", PairingWindow{"1", std::nullopt, 2},
               R"({"code":"1","failures":2})");
    refuses<PairingWindow>(R"({"code":"1","open_until":"soon","failures":0})", "open_until");
    // Five failures are the first count that locks the window; four, tested next, is the last that
    // doesn't.
    EXPECT_TRUE((PairingWindow{"1", std::nullopt, 5}).lockedOut());
    EXPECT_FALSE((PairingWindow{"1", std::nullopt, 4}).lockedOut());
    roundTrips(R"({"url":"https://x/#p=1","expires_at":1700000300})", RemotePairing{"https://x/#p=1", 1700000300},
               R"({"url":"https://x/#p=1","expires_at":1700000300})");
}

TEST(WireRemote, TheNetworkPickersRows) {
    using C = RemoteLan::Choice;
    // The automatic row carries an empty interface, which is how it differs from a row that names
    // one. It comes first, even when there are no interfaces to list.
    const C automatic{std::nullopt, "Automatic"};
    EXPECT_EQ(RemoteLan{}.choices(), std::vector<C>{automatic});
    RemoteLan lan{"en0", {{"en0", "192.168.1.20"}, {"en1", "10.0.0.3"}}};
    EXPECT_EQ(lan.choices(), (std::vector<C>{automatic, {"en0", "en0 (192.168.1.20)"}, {"en1", "en1 (10.0.0.3)"}}));
    // A chosen interface that isn't among those present gets a row of its own at the end, so the
    // current choice can still be shown. That makes automatic, en0, en1 and en7: four rows.
    lan.interface = "en7";
    EXPECT_EQ(lan.choices().back(), (C{"en7", "en7 (not connected)"}));
    EXPECT_EQ(lan.choices().size(), 4u);
    EXPECT_EQ((RemoteLan{"en7", {}}).choices(), (std::vector<C>{automatic, {"en7", "en7 (not connected)"}}));
    // Rows aren't merged by name: en0 with two addresses keeps both, which with the automatic row
    // makes three.
    EXPECT_EQ((RemoteLan{std::nullopt, {{"en0", "a"}, {"en0", "b"}}}).choices().size(), 3u);
}

TEST(WireRemote, RequestsSendOnlyWhatTheyChange) {
    RemoteRequest fallback;
    fallback.fallback = false;
    encodes(fallback, R"({"fallback":false})");
    RemoteRequest automatic;
    // The member has three states: unset leaves the key out, set but empty sends null, and set
    // with a name sends the name. Assigning an empty optional string gives the middle one;
    // assigning std::nullopt would unset the member and the request would encode as {}.
    automatic.interface = std::optional<std::string>();
    encodes(automatic, R"({"interface":null})");
    encodes(RemoteRequest{}, "{}");
    RemoteRequest named;
    named.interface = std::optional<std::string>("en0");
    encodes(named, R"({"interface":"en0"})");
    EXPECT_NE(automatic, RemoteRequest{});
    RemoteRequest access;
    access.guestAccess = GuestAccess::musicControls;
    encodes(access, R"({"guest_access":"music_controls"})");
    // Reading isn't the reverse of writing here. A null interface reads as an unset member, so the
    // request for automatic doesn't survive a round trip, while a named interface does.
    EXPECT_EQ(json::decode<RemoteRequest>(R"({"interface":null})"), RemoteRequest{});
    EXPECT_EQ(json::decode<RemoteRequest>(R"({"interface":"en0"})"), named);

    roundTrips(R"({"name":"Kitchen"})", PhoneName{"Kitchen"}, R"({"name":"Kitchen"})");
    refuses<PhoneName>("{}", "name");
    // The type keeps nothing of what it reads, so even a number or a plain string is accepted, and
    // it writes an empty object.
    for (const char* any : {R"({"a":1})", "3", R"("x")"})
        roundTrips(any, RemoteSettings{}, "{}");
}
