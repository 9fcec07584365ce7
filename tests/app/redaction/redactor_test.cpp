#include "app/redaction/redactor.h"

#include <gtest/gtest.h>

using namespace korvel::app;

namespace {

Redactor::Identity al() { return {"/Users/al", "al", "Al Smith", {"Al Smith's MacBook Pro", "als-mbp"}}; }

struct TextCase {
    std::string in;
    std::string out;
    Redactor::Counts counts;
};

void expectText(Redactor r, const TextCase& c) {
    EXPECT_EQ(r.text(c.in), c.out) << c.in;
    EXPECT_EQ(r.counts, c.counts) << c.in << "\n" << r.counts.json().dump();
}

}  // namespace

TEST(Redactor, TextHidesTheUserTheMachineAndAddresses) {
    const TextCase cases[] = {
        {"/Users/al/Music/x.wav and /Users/al/y", "~/Music/x.wav and ~/y", {.paths = 2}},
        {"also Al2 al. (al) al", "also Al2 [user]. ([user]) [user]", {.names = 3}},
        // The longer machine name goes first and as a whole.
        {"on Al Smith's MacBook Pro by Al Smith", "on [mac] by [user]", {.names = 2}},
        {"mail first.last@mail.example.co.uk now", "mail [email] now", {.emails = 1}},
        {"x@y.z and @example.com", "x@y.z and @example.com", {}},
        // Names go before addresses: the local part is already gone.
        {"al@example.com", "[user]@example.com", {.names = 1}},
        {"n 1234567890123456789012345678901234567890", "n 1234567890123456789012345678901234567890", {}},
        {"id abcdefghijABCDEFGHIJabcdefghij0123456789", "id [redacted]", {.tokens = 1}},
        {"GET /x?access_token=abc123&page=2", "GET /x?access_token=[redacted]&page=2", {.tokens = 1}},
        {"Authorization: Bearer abc.def", "Authorization: [redacted]", {.tokens = 1}},
        {"t eyJhbGciOi.eyJzdWIi.sig-_x", "t [redacted]", {.tokens = 1}},
    };
    for (const TextCase& c : cases) expectText(Redactor(al()), c);
}

TEST(Redactor, PlainTextSecretsBeyondTheHeaderForms) {
    const TextCase cases[] = {
        {"login password=hunter2 ok", "login password=[redacted] ok", {.tokens = 1}},
        {"secret: s3cr3t-value then", "secret: [redacted] then", {.tokens = 1}},
        {R"({"password":"hunter2"})", R"({"password":"[redacted]"})", {.tokens = 1}},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: [redacted]", {.tokens = 1}},
        {"basic settings stay", "basic settings stay", {}},
        {"authorization: bearer abc123", "authorization: [redacted]", {.tokens = 1}},
    };
    for (const TextCase& c : cases) expectText(Redactor(al()), c);
}

TEST(Redactor, ShortHomeFoldersOnlyAsWholePathParts) {
    Redactor r(Redactor::Identity{"/root", "root", "", {}});
    EXPECT_EQ(r.text("/root/.config/korvel and /rootfs/x"), "~/.config/korvel and /rootfs/x");
    EXPECT_EQ(r.counts.paths, 1);
    Redactor linux(Redactor::Identity{"/home/al/", "al", "", {}});
    EXPECT_EQ(linux.text("/home/al/.local/share/korvel"), "~/.local/share/korvel");
}

// The home folder is a whole path part at its end, however long it is: another user's
// folder that begins with the same letters stays as it is.
TEST(Redactor, AHomeFolderEndsAtAPathBoundary) {
    const TextCase cases[] = {
        {"/home/alfred/Music and /home/al/Music", "/home/alfred/Music and ~/Music", {.paths = 1}},
        // Its siblings, named after it, go whole: "/home/[user].bak" would still say whose.
        {"/home/al.bak/x /home/al-old /home/al_2 /home/al\xc3\xa9 /home/al..old.",
         "[folder]/x [folder] [folder] [folder] [folder].", {.paths = 5}},
        {"cd /home/al; ls /home/al\n\"/home/al\"", "cd ~; ls ~\n\"~\"", {.paths = 3}},
    };
    for (const TextCase& c : cases) expectText(Redactor(Redactor::Identity{"/home/al", "al", "", {}}), c);
}

// A home folder that ends a sentence, a list, a bracket or a line is hidden all the same;
// one that goes on past a dot is another folder.
TEST(Redactor, AHomeFolderBeforePunctuationAndAtTheLineEnd) {
    const TextCase cases[] = {
        {"see /srv/people/x7q.", "see ~.", {.paths = 1}},
        {"/srv/people/x7q, then (/srv/people/x7q)", "~, then (~)", {.paths = 2}},
        {"ls /srv/people/x7q\nls /srv/people/x7q", "ls ~\nls ~", {.paths = 2}},
        {"in /srv/people/x7q... or /srv/people/x7q.\n", "in ~... or ~.\n", {.paths = 2}},
        {"/srv/people/x7q/Music.", "~/Music.", {.paths = 1}},
        // Its siblings go whole; a folder whose name only begins with the same letters stays.
        {"/srv/people/x7q.bak /srv/people/x7q..old /srv/people/x7qa /srv/people/x7q-2",
         "[folder] [folder] /srv/people/x7qa [folder]", {.paths = 3}},
    };
    for (const TextCase& c : cases) expectText(Redactor(Redactor::Identity{"/srv/people/x7q", "zed", "", {}}), c);
    // The user's folder under its usual parent too, which "/home/alfred" still is not.
    expectText(Redactor(Redactor::Identity{"/srv/people/x7q", "al", "", {}}),
               {"/home/al. /home/alfred.", "~. /home/alfred.", {.paths = 1}});
}

TEST(Redactor, APairingCodeWrittenAsTextIsHidden) {
    const TextCase cases[] = {
        {"pairing code 5466 shown", "pairing code [redacted] shown", {.tokens = 1}},
        {"Pairing code: 004213 for Kitchen", "Pairing code: [redacted] for Kitchen", {.tokens = 1}},
        {"the pairing code is \"5466\"", "the pairing code is \"[redacted]\"", {.tokens = 1}},
        {"exit code 1234, HTTP code 404", "exit code 1234, HTTP code 404", {}},
        // Whatever bracket, quote or mark stands between the words and the digits.
        {"pairing code (5466)", "pairing code ([redacted])", {.tokens = 1}},
        {"pairing code [5466]", "pairing code [[redacted]]", {.tokens = 1}},
        {"pairing code <5466>", "pairing code <[redacted]>", {.tokens = 1}},
        {"pairing code {5466}", "pairing code {[redacted]}", {.tokens = 1}},
        {"pairing code `5466`", "pairing code `[redacted]`", {.tokens = 1}},
        {"pairing code - 5466 and pairing code-5466", "pairing code - [redacted] and pairing code-[redacted]", {.tokens = 2}},
        {"pairing code #5466", "pairing code #[redacted]", {.tokens = 1}},
        {"pairing code=5466", "pairing code=[redacted]", {.tokens = 1}},
        // As a JSON number or string inside a line.
        {R"(sent {"pairing_code": 5466})", R"(sent {"pairing_code": [redacted]})", {.tokens = 1}},
        {R"({"pairingCode":"0042"})", R"({"pairingCode":"[redacted]"})", {.tokens = 1}},
        {R"(remote {"pairing":{"open":true,"code":5466},"phones":[]})",
         R"(remote {"pairing":{"open":true,"code":[redacted]},"phones":[]})", {.tokens = 1}},
        // Longer or shorter runs of digits are not a pairing code.
        {"pairing code 123 and pairing code 1234567890", "pairing code 123 and pairing code 1234567890", {}},
    };
    for (const TextCase& c : cases) expectText(Redactor(al()), c);
}

// A pairing code after its key, as a log line writes it in JSON, in a sentence or in a
// query: the log's quoted strings are titles, and the key in quotes must not go first and
// leave the code behind.
TEST(Redactor, ALogHidesAPairingCodeAfterItsKey) {
    const TextCase cases[] = {
        {R"(zov: remote {"pairing_code":3805})", R"(zov: remote {[track]:[redacted]})", {.tokens = 1, .names = 1}},
        {R"(zov: remote {"pairing_code": "3805"})", R"(zov: remote {[track]: [track]})", {.tokens = 1, .names = 2}},
        {R"(zov: {"pairing":{"open":true,"code":3805}})", R"(zov: {[track]:{[track]:true,[track]:[redacted]}})",
         {.tokens = 1, .names = 3}},
        {R"({"pairingCode" : 3805, "port": 7531})", R"({[track] : [redacted], [track]: 7531})", {.tokens = 1, .names = 2}},
        {"zov: pairing code 3805 shown", "zov: pairing code [redacted] shown", {.tokens = 1}},
        {"zov: pairing_code=3805 for Kitchen", "zov: pairing_code=[redacted] for Kitchen", {.tokens = 1}},
        {"GET /remote/pair?pairing_code=3805&name=x", "GET /remote/pair?pairing_code=[redacted]&name=x", {.tokens = 1}},
        {"GET /remote/pair?pairingCode=3805&n=1", "GET /remote/pair?pairingCode=[redacted]&n=1", {.tokens = 1}},
        {"open?q=%7B%22pairing_code%22%3A3805%7D", "open?q=%7B%22pairing_code%22%3A[redacted]%7D", {.tokens = 1}},
        {"open?q=pairing%20code%3D3805", "open?q=pairing%20code%3D[redacted]", {.tokens = 1}},
        // Numbers beside other keys stay.
        {R"(zov: {"exit_code":3805,"port":7531})", R"(zov: {[track]:3805,[track]:7531})", {.names = 2}},
    };
    for (const TextCase& c : cases) {
        Redactor r(al());
        EXPECT_EQ(r.log(c.in), c.out) << c.in;
        EXPECT_EQ(r.counts, c.counts) << c.in << "\n" << r.counts.json().dump();
    }
}

// The home folder, an address and a key as links, queries and headers carry them.
TEST(Redactor, EncodedFoldersAndAddressesAndKeyHeaders) {
    const TextCase cases[] = {
        {"open?file=%2Fhome%2Fal%2FMusic%2Fx.wav&y=1", "open?file=~%2FMusic%2Fx.wav&y=1", {.paths = 1}},
        {"file:%2fhome%2fal", "file:~", {.paths = 1}},
        // Another user's folder, its name's letters encoded or not, stays.
        {"%2Fhome%2Falfred %2Fhome%2Fal%66red", "%2Fhome%2Falfred %2Fhome%2Fal%66red", {}},
        {"to=someone.else%40mail.example.org&x", "to=[email]&x", {.emails = 1}},
        {"a %40 sign and x%40y.z", "a %40 sign and x%40y.z", {}},
        {"X-Api-Key: k3y-0f-Th3-account", "X-Api-Key: [redacted]", {.tokens = 1}},
        {R"({"x-api-key": "abc123"} api_key=def456&n=2)", R"({"x-api-key": "[redacted]"} api_key=[redacted]&n=2)",
         {.tokens = 2}},
        {"the API key setting", "the API key setting", {}},
    };
    for (const TextCase& c : cases) expectText(Redactor(Redactor::Identity{"/home/al", "al", "", {}}), c);
}

TEST(Redactor, DevicesAndPhonesAndTracks) {
    const std::string device = "AppleUSBAudioEngine:Vendor:Thing:0123456789ABCDEF";
    Redactor r(al(), {"Pixel", "Guest iPhone"}, {"Song Title"}, {device});
    EXPECT_EQ(r.text(device + " Guest iPhone then Pixel plays song title"),
              device + " [phone 2] then [phone 1] plays [track]");
    EXPECT_EQ(r.counts, (Redactor::Counts{.names = 3}));
}

TEST(Redactor, JsonHidesSecretKeysAndKeepsCollidingKeys) {
    Redactor r(al());
    const std::string out =
        r.json(R"({"apikey":{"a":1},"token":null,"owner":"Al Smith","al":1,"[user]":2,"n":[1,true,"al"]})");
    const auto j = nlohmann::json::parse(out);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(j["apikey"], "[redacted]");
    EXPECT_TRUE(j["token"].is_null());
    EXPECT_EQ(j["owner"], "[user]");
    EXPECT_EQ(j["[user]"], 2);  // "[user]" sorts before "al", which then takes " 2"
    EXPECT_EQ(j["[user] 2"], 1);
    EXPECT_EQ(j["n"], nlohmann::json::parse(R"([1,true,"[user]"])"));
    EXPECT_EQ(r.counts.keys, 1);

    Redactor plain(al());
    EXPECT_EQ(plain.json("not json, al"), "not json, [user]");
    EXPECT_EQ(plain.json("\"a fragment\""), "\"a fragment\"\n");
}

TEST(Redactor, LogsLoseLegacyLinesAndQuotedTitles) {
    Redactor r(al());
    const std::string log =
        "2026 korvel: TIDAL set: the song already plays\n"
        "2026 korvel: TIDAL set: Song by Someone\n"
        "korvel: now \"A Title\" and ) for Some(\"kept\")\n";
    EXPECT_EQ(r.log(log),
              "2026 korvel: TIDAL set: the song already plays\n"
              "2026 korvel: TIDAL set: [legacy line redacted]\n"
              "korvel: now [track] and ) for Some(\"kept\")\n");
    EXPECT_EQ(r.counts.names, 2);
}

TEST(Redactor, DevicesNamedInTheState) {
    const auto state = nlohmann::json::parse(R"({
        "status": {"output_device": "dev-a"},
        "plugins": {"per-device": {"presets": {"dev-b": 1}}, "convolver": {"devices": {"dev-c": {}}},
                    "widener": {"devices": []}}})");
    EXPECT_EQ(Redactor::devicesIn(state), (std::set<std::string>{"dev-a", "dev-b", "dev-c"}));
    EXPECT_TRUE(Redactor::devicesIn(std::nullopt).empty());
    EXPECT_EQ(Redactor::Counts{.emails = 1}.json().dump(), R"({"emails":1,"tokens":0,"paths":0,"names":0,"keys":0})");
}
