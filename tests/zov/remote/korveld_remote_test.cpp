// The real korveld serving a phone: turned on through the local interface, a phone
// pairs with the code on the plain listener at the --remote address and then sees the
// daemon's state; a web page's name for the computer is refused.

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/daemon_process.h"
#include "tests/zov/korveld/http_client.h"
#include "tests/zov/korveld/stream_reader.h"
#include "zov/remote/settings.h"
#include "zov/services/remote/remote.h"

namespace {
namespace korveld_remote_test {
namespace json = korvel::json;
using korvel::testing::DaemonProcess;
using korvel::testing::HttpConnection;
using korvel::testing::StreamReader;
using korvel::testing::TempFolder;

// The steps run in order on one daemon, and each relies on the state left by the one before:
// remote off, remote on, paired, renamed, removed. ASSERT is used wherever a later line
// dereferences the reply or needs its value, EXPECT where the test can still go on.
TEST(KorveldRemote, APhonePairsWithTheCodeAndForeignHostsAreRefused) {
    TempFolder dir;
    // Port 0 lets the system pick a free port, so the phones' real port has to be read from the
    // reply that turns the remote on.
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--remote", "127.0.0.1:0"});
    ASSERT_TRUE(daemon);
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    HttpConnection local(daemon->port());
    auto closed = local.exchange("POST", "/remote/pairing/open", json_type, "{}");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, 409);  // the remote is off

    auto on = local.exchange("POST", "/remote", json_type, R"({"enabled": true})");
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200) << on->body;
    EXPECT_EQ(on->header("Korvel-Revision"), "") << "a management reply carries no revision";
    json::Value info = json::parse(on->body);
    ASSERT_EQ(info["running"], true) << on->body;
    const auto port = info["port"].get<std::uint16_t>();
    const std::string host = "127.0.0.1:" + std::to_string(port);

    auto opened = local.exchange("POST", "/remote/pairing/open", json_type, "{}");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200);
    const std::string code = json::parse(opened->body)["code"].get<std::string>();

    // The phone talks to the remote's port while local stays on the daemon's own port. Without a
    // cookie the request gets 401, the baseline for the 200 the same path gives after pairing.
    HttpConnection phone(port);
    auto unpaired = phone.exchange("GET", "/state", {{"Host", host}});
    ASSERT_TRUE(unpaired);
    EXPECT_EQ(unpaired->status, 401);
    auto paired = korvel::testing::pair_phone(phone, host, code);
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    const std::string set_cookie = paired->header("Set-Cookie");
    // A Set-Cookie value may carry attributes after the first semicolon, and a client sends back
    // only the name=value pair. For example, "korvel_remote=abc; Path=/" becomes
    // "korvel_remote=abc".
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(cookie.rfind("korvel_remote=", 0), 0u);

    auto state = phone.exchange("GET", "/state", {{"Host", host}, {"Cookie", cookie}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_TRUE(json::parse(state->body).contains("revision"));

    // The cookie is the one just accepted and the port is right, so only the name in Host differs.
    // That ties the 400 to the host check and not to a missing pairing.
    HttpConnection page(port);
    auto foreign = page.exchange("GET", "/state", {{"Host", "evil.example:" + std::to_string(port)}, {"Cookie", cookie}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 400);
    EXPECT_EQ(json::parse(foreign->body)["error"],
              "this remote answers only to this computer's own names, not evil.example:" + std::to_string(port));

    auto status = local.exchange("GET", "/remote");
    ASSERT_TRUE(status);
    json::Value phones = json::parse(status->body)["phones"];
    // The size is asserted before phones[0] is read; it also shows that the unpaired and the
    // foreign requests added no phone.
    ASSERT_EQ(phones.size(), 1u);
    EXPECT_EQ(phones[0]["name"], "iPhone");
    // The state file holds the phone under its secret's hash only.
    auto file = korvel::testing::read_file(dir.path() / "data" / "zov.json");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("\"secret_sha256\""), std::string::npos);
    // The text after '=' is the cookie's value, which must not appear in the file. The check
    // above, that a hash is present, proves the phone had already been saved, so this absence
    // means something.
    EXPECT_EQ(file->find(cookie.substr(cookie.find('=') + 1)), std::string::npos);

    // The application's player stream knows the phone; the computer renames and then removes
    // it. Neither management reply carries a revision; the player signs the phone out.
    const std::string id = phones[0]["id"].get<std::string>();
    // This stream is opened on the daemon's own port and without a cookie, as the application on
    // the computer would do it.
    StreamReader player(daemon->port(), "/streaming/player");
    // Waiting for the list with this one id proves the stream is connected before anything
    // changes; otherwise the logout event could be sent before the reader was there to get it.
    ASSERT_TRUE(player.wait_for("event: phones\ndata: " + json::write(json::Value{{"ids", json::Value::array({id})}})));
    // Marks how much had arrived before the rename and the removal, so the later wait for logout
    // starts from here.
    const std::size_t seen = player.received().size();
    auto renamed = local.exchange("POST", "/remote/phones/" + id, json_type, R"({"name": "Kitchen"})");
    ASSERT_TRUE(renamed);
    ASSERT_EQ(renamed->status, 200) << renamed->body;
    // Counting the header tells an absent one from one sent with an empty value, which a
    // comparison with "" cannot do.
    EXPECT_EQ(renamed->count("Korvel-Revision"), 0);
    EXPECT_EQ(json::parse(renamed->body)["phones"][0]["name"], "Kitchen");
    auto removed = local.exchange("DELETE", "/remote/phones/" + id);
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->status, 200) << removed->body;
    EXPECT_EQ(removed->count("Korvel-Revision"), 0);
    EXPECT_TRUE(json::parse(removed->body)["phones"].empty());
    EXPECT_TRUE(player.wait_for("event: logout\ndata: " + json::write(json::Value{{"phone", id}}), seen));
    // The same cookie got 200 on this path earlier, so a 401 now shows that removal ends the
    // pairing itself and not just the listing.
    HttpConnection later(port);
    auto gone = later.exchange("GET", "/state", {{"Host", host}, {"Cookie", cookie}});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 401);
}

// A phone's spectrum stream lasts while the phone stays paired: once the computer has
// removed the phone, the stream ends.
TEST(KorveldRemote, APhonesSpectrumStreamEndsOnceTheComputerRemovesThePhone) {
    TempFolder dir;
    // The described audio setup must be on disk before the daemon starts, because its path is
    // handed over in the environment at launch. It has one default output and one process playing
    // a sine.
    korvel::testing::write_file(dir.path() / "world.json", R"({"devices": [{"uid": "spk", "name": "Speakers",
        "rate": 48000, "channels": 2, "default": true}], "processes": [{"pid": 501, "bundle_id": "com.example.player",
        "play": {"sine": 1000, "dbfs": -20}}]})");
    auto daemon = DaemonProcess::start({"--port", "0", "--data", (dir.path() / "data").string(), "--remote", "127.0.0.1:0"},
                                       {{"KORVEL_AUDIO_WORLD", (dir.path() / "world.json").string()}});
    // The daemon is started without the start_listening helper here, so the test itself must wait
    // for it to listen before using its port. The && keeps a failed start from being dereferenced.
    ASSERT_TRUE(daemon && daemon->wait_listening());
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    HttpConnection local(daemon->port());
    auto on = local.exchange("POST", "/remote", json_type, R"({"enabled": true})");
    ASSERT_TRUE(on && on->status == 200);
    const auto port = json::parse(on->body)["port"].get<std::uint16_t>();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto opened = local.exchange("POST", "/remote/pairing/open", json_type, "{}");
    ASSERT_TRUE(opened && opened->status == 200);
    HttpConnection phone(port);
    auto paired = korvel::testing::pair_phone(phone, host, json::parse(opened->body)["code"].get<std::string>());
    ASSERT_TRUE(paired && paired->status == 200);
    const std::string set_cookie = paired->header("Set-Cookie");

    StreamReader spectrum(port, "/spectrum", {{"Host", host}, {"Cookie", set_cookie.substr(0, set_cookie.find(';'))}});
    // A first spectrum event proves the stream was accepted and running, so its end can be put
    // down to the removal that follows.
    ASSERT_TRUE(spectrum.wait_for("event: spectrum")) << spectrum.last_wait();
    auto status = local.exchange("GET", "/remote");
    ASSERT_TRUE(status && status->status == 200);
    const std::string id = json::parse(status->body)["phones"][0]["id"].get<std::string>();
    auto removed = local.exchange("DELETE", "/remote/phones/" + id);
    // A chunked HTTP body finishes with a chunk of length zero, so "0\r\n\r\n" tells an orderly
    // end of the stream.
    ASSERT_TRUE(removed && removed->status == 200);
    // The stream's last chunk.
    EXPECT_TRUE(spectrum.wait_for("0\r\n\r\n", spectrum.received().size())) << spectrum.last_wait();
}

// A phone that may set the effects learns nothing of the computer's files from the
// convolver, and cannot pile up settings no effect has.
TEST(KorveldRemote, APhonesEffectSettingsAreCheckedAsTheComputersAre) {
    TempFolder dir;
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--remote", "127.0.0.1:0", "--plugins", KORVEL_BUNDLED_DIR});
    ASSERT_TRUE(daemon);
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    HttpConnection local(daemon->port());
    auto on = local.exchange("POST", "/remote", json_type, R"({"enabled": true})");
    ASSERT_TRUE(on);
    ASSERT_EQ(on->status, 200) << on->body;
    const auto port = json::parse(on->body)["port"].get<std::uint16_t>();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto opened = local.exchange("POST", "/remote/pairing/open", json_type, "{}");
    ASSERT_TRUE(opened);
    HttpConnection phone(port);
    auto paired = korvel::testing::pair_phone(phone, host, json::parse(opened->body)["code"].get<std::string>());
    ASSERT_TRUE(paired);
    ASSERT_EQ(paired->status, 200) << paired->body;
    const std::string set_cookie = paired->header("Set-Cookie");
    // Every request the phone makes below carries the same four headers; Origin names the same
    // host and port as Host.
    const std::vector<std::pair<std::string, std::string>> as_phone = {
        {"Host", host}, {"Origin", "http://" + host}, {"Cookie", set_cookie.substr(0, set_cookie.find(';'))},
        {"Content-Type", "application/json"}};

    const std::string folder = (dir.path() / "data" / "convolver").string();
    // The paths mix files, a folder and a name that should not exist. All must get the same status
    // and the same words, so the reply does not tell the phone which of them are there.
    for (const char* file : {"/etc/passwd", "/etc/shadow", "/proc/self/environ", "/no/such/file.wav", "/etc"}) {
        auto reply = phone.exchange("POST", "/plugins/convolver", as_phone,
                                    json::write(json::Value{{"enabled", true}, {"file", file}}));
        ASSERT_TRUE(reply) << file;
        EXPECT_EQ(reply->status, 400) << file << ": " << reply->body;
        EXPECT_EQ(json::parse(reply->body)["error"],
                  "the impulse file must be a copy in " + folder + ", made when you choose it on the computer")
            << file;
    }
    // The keys run from junk0 to junk999. The expected error names junk0, which comes first both
    // in the order of insertion and in sorted order.
    json::Value many = json::Value::object();
    for (int i = 0; i < 1000; ++i) many["junk" + std::to_string(i)] = i;
    auto piled = phone.exchange("POST", "/plugins/crossfeed", as_phone, json::write(many));
    ASSERT_TRUE(piled);
    EXPECT_EQ(piled->status, 400) << piled->body;
    EXPECT_EQ(json::parse(piled->body)["error"], "plugin crossfeed has no setting \"junk0\"");
    // A setting the effect does have is accepted from the same phone with the same headers, so the
    // 400 above came from the unknown keys and not from a lack of rights.
    auto fine = phone.exchange("POST", "/plugins/crossfeed", as_phone, R"({"level":"strong"})");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200) << fine->body;
}

// A member's invite lets in only as many guests as it takes, counted across a restart of
// the real korveld over the same state folder.
TEST(KorveldRemote, AnInviteAdmitsNoMoreGuestsAfterARestartThanItTakes) {
    TempFolder dir;
    const std::vector<std::pair<std::string, std::string>> json_type = {{"Content-Type", "application/json"}};
    auto daemon = DaemonProcess::start_listening(dir.path() / "data", {"--remote", "127.0.0.1:0"});
    ASSERT_TRUE(daemon);
    // The remote on; the phones' listener's port (new at each start).
    auto turn_on = [&]() -> std::uint16_t {
        // The lambda captures by reference and opens its own connection, so after the restart the
        // same call reaches the new daemon.
        HttpConnection local(daemon->port());
        auto on = local.exchange("POST", "/remote", json_type, R"({"enabled": true})");
        // ASSERT macros return without a value and cannot be used in a lambda that returns one. A
        // failure is recorded here and 0 is returned, which the caller then checks for.
        EXPECT_TRUE(on && on->status == 200) << (on ? on->body : "no answer");
        return on && on->status == 200 ? json::parse(on->body)["port"].get<std::uint16_t>() : 0;
    };
    std::uint16_t port = turn_on();
    ASSERT_NE(port, 0);
    // Built anew at each call from the current port, so the Host and Origin headers follow the
    // port change after the restart.
    auto host = [&] { return "127.0.0.1:" + std::to_string(port); };
    auto as_phone = [&](const std::string& cookie, const char* agent) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Host", host()}, {"Origin", "http://" + host()}, {"Content-Type", "application/json"}, {"User-Agent", agent}};
        // A guest who has not joined yet passes an empty cookie and sends no Cookie header at all.
        if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
        return headers;
    };

    HttpConnection local(daemon->port());
    auto opened = local.exchange("POST", "/remote/pairing/open", json_type, "{}");
    ASSERT_TRUE(opened && opened->status == 200);
    HttpConnection member_phone(port);
    auto paired = korvel::testing::pair_phone(member_phone, host(), json::parse(opened->body)["code"].get<std::string>());
    ASSERT_TRUE(paired && paired->status == 200);
    const std::string set_cookie = paired->header("Set-Cookie");
    const std::string member = set_cookie.substr(0, set_cookie.find(';'));
    HttpConnection inviting(port);
    auto invited = inviting.exchange("POST", "/remote/invite", as_phone(member, "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)"),
                                     R"({"level": "music"})");
    ASSERT_TRUE(invited && invited->status == 200) << (invited ? invited->body : "no answer");
    const std::string url = json::parse(invited->body)["url"].get<std::string>();
    // The invite's token follows "#g=" in the link, and adding 3 skips that marker: a link ending
    // in "#g=abc" gives the body {"invite": "abc"}.
    const std::string with = R"({"invite": ")" + url.substr(url.find("#g=") + 3) + R"("})";
    // Each call uses a fresh connection and no cookie, so it arrives as a new guest. With no
    // answer it returns a default response instead of dereferencing an empty one.
    auto join = [&] {
        HttpConnection guest(port);
        auto joined = guest.exchange("POST", "/pair/guest", as_phone("", "Mozilla/5.0 (Linux; Android 14) Mobile"), with);
        return joined ? *joined : korvel::testing::HttpResponse{};
    };

    // The limit is split around the restart. Were it 5, integer division would give 2 guests
    // before and 3 after, so the total is exact for odd limits too.
    const std::size_t before = zov::remote::kMaxGuestsPerInvite / 2;
    for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(join().status, 200) << i;
    // The first daemon must have stopped before the second one opens the same data folder.
    ASSERT_TRUE(daemon->stop());
    daemon = DaemonProcess::start_listening(dir.path() / "data", {"--remote", "127.0.0.1:0"});
    ASSERT_TRUE(daemon);
    // Assigning the outer variable is enough to redirect host() and join(), as both read it by
    // reference.
    port = turn_on();
    ASSERT_NE(port, 0);
    // The count goes on from where it stood and the same invite is used, so these joins also show
    // that the invite itself outlives the restart.
    for (std::size_t i = before; i < zov::remote::kMaxGuestsPerInvite; ++i) ASSERT_EQ(join().status, 200) << i;
    // One guest past the limit. Had the restart reset the count, this join would still be let in.
    const auto full = join();
    EXPECT_EQ(full.status, 409) << full.body;
    EXPECT_EQ(json::parse(full.body)["error"], std::string(zov::remote::kInviteFull));
}

}  // namespace korveld_remote_test
}  // namespace
