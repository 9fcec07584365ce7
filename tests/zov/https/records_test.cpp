// The engine's records read strictly and write back in a fixed compact form.

#include <gtest/gtest.h>

#include "base/json.h"
#include "zov/https/records.h"

namespace zov::remote_tls {
namespace {
namespace records_test {

// Feeds literal JSON to the record readers and compares what write returns character by character.
// fault_of runs one reader and turns a JSON error into its message, so an empty string means the
// text was accepted; an exception of another type passes through and fails the test. Faulty inputs
// are mostly checked just for being refused, and the wording is pinned where the message must name
// a field, a type or a place.
template <class F>
std::string fault_of(F read) {
    try {
        read();
    } catch (const korvel::json::Error& e) {
        return e.what();
    }
    return "";
}

TEST(Records, ScheduleReadsStrictlyAndWritesInOrder) {
    // The fields come out of order with an unknown note among them; writing restores the fixed
    // order and drops the note.
    Schedule s = read_schedule(R"({"note":[1],"window":null,"serial":"03f1","next_at":900,"retry_at":0,"failures":0,"ari_at":600})");
    EXPECT_EQ(s.serial, "03f1");
    EXPECT_FALSE(s.window);
    EXPECT_EQ(write(s), R"({"serial":"03f1","next_at":900,"retry_at":0,"failures":0,"ari_at":600,"window":null})");
    // 4294967295 is the largest 32-bit unsigned value and is accepted; 4294967296, further down,
    // must be refused rather than wrap to 0.
    Schedule w = read_schedule(R"({"serial":"","next_at":1,"retry_at":2,"failures":4294967295,"ari_at":3,"window":[600,900]})");
    ASSERT_TRUE(w.window);
    EXPECT_EQ(w.window->first, 600u);
    EXPECT_EQ(read_schedule(write(w)), w);

    // next_at is left out here so that each bad row supplies it once; the window rows add a good
    // one, leaving the window as the only fault.
    const std::string base = R"("serial":"","retry_at":0,"ari_at":0,"failures":3)";
    for (const char* bad : {R"("next_at":-1)", R"("next_at":1.5)", R"("next_at":"900")"})
        EXPECT_NE(fault_of([&] { read_schedule("{" + base + "," + bad + "}"); }), "") << bad;
    for (const char* bad : {R"("window":[600])", R"("window":[600,900,0])"})
        EXPECT_NE(fault_of([&] { read_schedule("{" + base + R"(,"next_at":1,)" + bad + "}"); }), "") << bad;
    EXPECT_NE(fault_of([] { read_schedule(R"({"serial":"","next_at":1,"retry_at":0,"ari_at":0,"failures":4294967296})"); }), "");
    EXPECT_EQ(fault_of([] { read_schedule(R"({"serial":"","next_at":1,"retry_at":0,"ari_at":0})"); }),
              "missing field `failures`");
    EXPECT_NE(fault_of([] { read_schedule(R"({"serial":"","serial":"","next_at":1,"retry_at":0,"ari_at":0,"failures":0})"); }), "");
    // A second value after the record is refused, not ignored.
    EXPECT_NE(fault_of([] { read_schedule(R"({"serial":"","next_at":1,"retry_at":0,"ari_at":0,"failures":0} {})"); }), "");
    EXPECT_NE(fault_of([] { read_schedule(""); }), "");
    EXPECT_NE(fault_of([] { read_schedule("[1]"); }).find("struct Schedule"), std::string::npos);
}

TEST(Records, UnreadableStoredTextIsReportedByPlaceNeverByContent) {
    std::string secret = "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg";
    // The value has no quotes, so parsing stops at its first character: two spaces, five
    // characters for the quoted key, a colon and a space put it at column 10.
    std::string sentence = fault_of([&] { read_generation("{\n  \"key\": " + secret + "\n}"); });
    EXPECT_EQ(sentence, "not JSON at line 2 column 10");
    EXPECT_EQ(sentence.find("MIG"), std::string::npos);
}

TEST(Records, GenerationAndAccountRoundTrip) {
    // The chain holds line breaks and quotes, so the round trip also covers escaping.
    Generation g{"mac.example", Ca::letsencrypt, "-----BEGIN CERTIFICATE-----\n\"x\"\n", "a_b-c"};
    EXPECT_EQ(write(g), R"({"hostname":"mac.example","ca":"letsencrypt","chain":"-----BEGIN CERTIFICATE-----\n\"x\"\n","key":"a_b-c"})");
    EXPECT_EQ(read_generation(write(g)), g);
    // CA names match exactly: another case or a trailing space is refused.
    for (const char* ca : {"\"ZeroSSL\"", "\"zerossl \""})
        EXPECT_NE(fault_of([&] { read_generation(std::string(R"({"hostname":"h","chain":"c","key":"k","ca":)") + ca + "}"); }), "");

    StoredAccount a = read_stored_account(R"({"directory":"https://ca/dir","key":"k"})");
    EXPECT_FALSE(a.eab);
    EXPECT_FALSE(a.url);
    // Absent optional fields are written as null, not left out.
    EXPECT_EQ(write(a), R"({"key":"k","eab":null,"url":null,"directory":"https://ca/dir"})");
    a.eab = Eab{"p", "q", "s"};
    a.url = "https://ca/acct/1";
    EXPECT_EQ(write(a), R"({"key":"k","eab":{"protected":"p","payload":"q","signature":"s"},"url":"https://ca/acct/1","directory":"https://ca/dir"})");
    EXPECT_EQ(read_stored_account(write(a)), a);
}

TEST(Records, JwkAndEabRefuseStrangersOtherRecordsPassThem) {
    EXPECT_NE(fault_of([] { read_jwk(R"({"kty":"EC","crv":"P-256","x":"a","y":"b","kid":"1"})"); }), "");
    EXPECT_EQ(write(read_jwk(R"({"y":"b","x":"a","crv":"P-256","kty":"EC"})")), R"({"kty":"EC","crv":"P-256","x":"a","y":"b"})");
    EXPECT_NE(fault_of([] { read_eab(R"({"protected":"p","payload":"q","signature":"s","header":{}})"); }), "");
    // The stray field sits inside the nested binding, so strictness must hold there as well as at
    // the top level.
    EXPECT_NE(fault_of([] { read_binding(R"({"directory":"d","external_account_binding":{"protected":"p","payload":"q","signature":"s","x":1}})"); }), "");
    EXPECT_EQ(read_enrollment(R"({"hostname":"h","credential":"c","extra":1})").credential, "c");

    // A missing address and a null one both read as empty, but published is required.
    Device d = read_device(R"({"published":true})");
    EXPECT_FALSE(d.address);
    EXPECT_TRUE(d.published);
    EXPECT_FALSE(read_device(R"({"address":null,"published":false})").published);
    EXPECT_EQ(read_device(R"({"address":"192.168.1.4","published":true,"x":[]})").address, "192.168.1.4");
    EXPECT_NE(fault_of([] { read_device(R"({"address":"192.168.1.4"})"); }), "");
    // The text "true" does not pass for a boolean.
    EXPECT_NE(fault_of([] { read_removed(R"({"removed":"true"})"); }), "");
    EXPECT_TRUE(read_removed(R"({"removed":true,"at":5})").removed);
    EXPECT_EQ(fault_of([] { read_presented(R"({"name":"n"})"); }), "missing field `attempt`");
}

}  // namespace records_test
}  // namespace
}  // namespace zov::remote_tls
