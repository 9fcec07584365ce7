// The checks a phone's music request passes before the application sees it. With no
// application attached, a request that passes every check is answered 409.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json.h"
#include "zov/playback/streaming/player.h"

namespace zov::streaming {
namespace {
namespace phone_music_checks_test {

using Text = std::optional<std::string>;

// An Outcome flattened so that table rows can be compared with it: a Failure gives its status and
// message, and a value gives 200 with no message. The tables run requests through a Player with no
// application attached, so a row's status tells whether the checks stopped it or let it through.
struct Refusal {
    int status;
    std::string message;
};

template <class T>
Refusal refusal_of(const Outcome<T>& outcome) {
    // get_if gives null when the outcome holds a value, so no exception is needed to tell the two
    // apart.
    if (const auto* f = std::get_if<Failure>(&outcome)) return {f->status, f->message};
    return {200, ""};
}

constexpr int kPassed = 409;  // korvel isn't running: the checks let it through

TEST(PhoneMusicChecks, BrowseRequestsAreCheckedInOrder) {
    Player player(std::chrono::seconds(1), 1);
    // An empty optional is a field the request didn't carry, which differs from one that is
    // present but blank.
    struct Row {
        std::string service, kind;
        Text id, q, offset, as;
        int status;
        std::string message;
    };
    // 36 characters, 32 hex digits and 4 dashes. The rows also take it in capitals, and 32 digits
    // without dashes, but not with its last character cut off.
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // TIDAL refuses the album id 123abc that Apple accepts. A q of blanks counts as empty; 98
    // letters and two spaces make 100 characters and pass, 101 don't. A link's scheme may be in
    // capitals, but its host needs a dot with text on both sides, a colon needs a port, and the
    // no-break space (C2 A0) is refused. An offset may start with + but not with -, even for zero;
    // 10000 is the last one taken, and a number too long for 64 bits is refused, not wrapped.
    const Row rows[] = {
        {"spotify", "album", "1", {}, {}, {}, 400, "no service \"spotify\": apple or tidal"},
        {"tidal", "recent", {}, {}, {}, {}, 400,
         "no kind \"recent\": one of search, suggest, link, artist, album, playlist, library-playlists, library-albums, "
         "library-songs, library-artists, recommendations"},
        {"apple", "album", {}, {}, {}, {}, 400, "album needs an id"},
        {"tidal", "album", "123abc", {}, {}, {}, 400, "bad id \"123abc\""},
        {"apple", "album", "123abc", {}, {}, {}, kPassed, ""},
        {"tidal", "playlist", uuid, {}, {}, {}, kPassed, ""},
        {"tidal", "playlist", "0F8FAD5B-D9CB-469F-A165-70867728950E", {}, {}, {}, kPassed, ""},
        {"tidal", "playlist", uuid.substr(0, uuid.size() - 1), {}, {}, {}, 400, "bad id \"" + uuid.substr(0, uuid.size() - 1) + "\""},
        {"tidal", "playlist", std::string(32, 'a'), {}, {}, {}, kPassed, ""},
        {"apple", "search", {}, "   ", {}, {}, 400, "q must be 1 to 100 characters"},
        {"apple", "search", {}, " " + std::string(98, 'x') + " ", {}, {}, kPassed, ""},
        {"apple", "search", {}, std::string(101, 'x'), {}, {}, 400, "q must be 1 to 100 characters"},
        {"apple", "link", {}, "HTTPS://music.example/album/1?i=2", {}, {}, kPassed, ""},
        {"apple", "link", {}, "https://localhost/x", {}, {}, 400, "q must be an https link of 1 to 500 characters"},
        {"apple", "link", {}, "https://a..b/x", {}, {}, 400, "q must be an https link of 1 to 500 characters"},
        {"apple", "link", {}, "https://a.b:/x", {}, {}, 400, "q must be an https link of 1 to 500 characters"},
        {"apple", "link", {}, "http://a.b/x", {}, {}, 400, "q must be an https link of 1 to 500 characters"},
        {"apple", "link", {}, "https://a.b/x\xC2\xA0y", {}, {}, 400, "q must be an https link of 1 to 500 characters"},
        {"apple", "charts", {}, {}, "+25", {}, kPassed, ""},
        {"apple", "charts", {}, {}, "10000", {}, kPassed, ""},
        {"apple", "charts", {}, {}, "10001", {}, 400, "offset must be 0 to 10000"},
        {"apple", "charts", {}, {}, "-0", {}, 400, "offset must be 0 to 10000"},
        {"apple", "charts", {}, {}, "+", {}, 400, "offset must be 0 to 10000"},
        {"apple", "charts", {}, {}, "99999999999999999999999", {}, 400, "offset must be 0 to 10000"},
        {"apple", "library-songs", {}, {}, {}, "phone-1", kPassed, ""},
        {"apple", "search", {}, "x", {}, "phone-1", 400, "search browses the computer's catalog, not as=me"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service + " " + row.kind + " " + row.id.value_or("") + " " + row.q.value_or("") + " " +
                     row.offset.value_or(""));
        const Refusal got = refusal_of(player.browse_as(row.service, row.kind, row.id, row.q, row.offset, row.as));
        EXPECT_EQ(got.status, row.status);
        // Past the checks the message is about the absent application, so for those rows the
        // status alone is compared.
        if (row.status != kPassed) {
            EXPECT_EQ(got.message, row.message);
        }
    }
}

TEST(PhoneMusicChecks, SignInFinishesCarryExactlyTheirServicesFields) {
    Player player(std::chrono::seconds(1), 1);
    // The lengths matter: `e` with one character cut off, 86 instead of 87, is refused below.
    const std::string id = std::string(22, 'A');
    const std::string e = std::string(87, 'e');
    const std::string c = std::string(40, 'c');
    struct Row {
        std::string body;
        int status;
        std::string message;
    };
    // A `state` is a real field, but TIDAL's, so an Apple body carrying it is refused; a field
    // that neither service has gets the more general message. TIDAL's state must begin with 22
    // characters before the dot: with 21 it is well formed but matches no sign-in, hence 422 and
    // not 400. At 601 characters it is too long to be looked at that way and gets 400.
    const Row rows[] = {
        {R"({"service":"apple","id":")" + id + R"(","e":")" + e + R"(","c":")" + c + R"("})", kPassed, ""},
        {R"({"service":"apple","id":")" + id + R"(","e":")" + e + R"(","c":")" + c + R"(","state":"s"})", 400,
         "a Apple Music sign-in needs exactly its own fields"},
        {R"({"service":"apple","id":")" + id + R"(","e":")" + e.substr(1) + R"(","c":")" + c + R"("})", 400,
         "a Apple Music sign-in needs exactly its own fields"},
        {R"({"service":"tidal","state":")" + id + R"(.http://x","code":"c"})", kPassed, ""},
        {R"({"service":"tidal","state":")" + id.substr(1) + R"(.x","code":"c"})", 422,
         "That sign-in isn't one this computer started. Try signing in again."},
        {R"({"service":"tidal","state":")" + std::string(601, 'a') + R"(","code":"c"})", 400,
         "a TIDAL sign-in needs exactly its own fields"},
        {R"({"service":"tidal","state":"s","code":"c","extra":1})", 400, "expected a sign-in's fields"},
        {R"({"service":"deezer"})", 400, "no service \"deezer\": apple or tidal"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.body);
        const Refusal got = refusal_of(player.finish_login(row.body, "phone-1", false));
        EXPECT_EQ(got.status, row.status);
        if (row.status != kPassed) {
            EXPECT_EQ(got.message, row.message);
        }
    }
}

TEST(PhoneMusicChecks, TheSignInOriginIsWhereThePhoneReachedThisMachine) {
    // `secure` decides by itself in the last two rows: the same hosts that pass without it are
    // refused with it.
    const struct {
        std::optional<std::string> host;
        bool secure;
        std::string origin;  // "" when refused
    } rows[] = {
        {"10.0.0.5:7532", false, "http://10.0.0.5:7532"},
        {"192.168.1.9:07532", false, "http://192.168.1.9:7532"},
        {"172.32.0.1:7532", false, ""},
        {"8.8.8.8:7532", false, ""},
        {"mac-mini.local:7532", false, "http://mac-mini.local:7532"},
        {"Mac.LOCAL:7532", false, ""},
        {".local:7532", false, ""},
        {"10.0.0.5:80", false, ""},
        {"10.0.0.5:70000", false, ""},
        {"10.0.0.5:", false, ""},
        {std::nullopt, false, ""},
        {"mac-mini.local:7532", true, ""},
        {"10.0.0.5:7532", true, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host.value_or("(none)"));
        // A missing host is passed as null; otherwise the pointer is into the row, which outlives
        // the call.
        auto got = origin(row.host ? &*row.host : nullptr, row.secure);
        if (row.origin.empty()) {
            ASSERT_TRUE(std::holds_alternative<Failure>(got));
            // All the refusals share one message, so the table needs no text of its own for them.
            EXPECT_EQ(std::get<Failure>(got).message, "Open the remote by the computer's name or address to sign in.");
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_EQ(std::get<std::string>(got), row.origin);
        }
    }
}

TEST(PhoneMusicChecks, TheMacsLibraryIsNamedByKindOrId) {
    // Some kinds name the library by themselves, without an id.
    EXPECT_TRUE(mac_library("library-songs", std::nullopt));
    EXPECT_TRUE(mac_library("recent", std::nullopt));
    // For other kinds the id decides, and the dot right after its first letter matters: p.abc is
    // the library's, pl.abc isn't, and neither is a bare l.
    EXPECT_TRUE(mac_library("playlist", std::string("p.abc")));
    EXPECT_FALSE(mac_library("playlist", std::string("pl.abc")));
    EXPECT_FALSE(mac_library("album", std::string("l")));
    EXPECT_FALSE(mac_library("charts", std::nullopt));
}

}  // namespace phone_music_checks_test
}  // namespace
}  // namespace zov::streaming
