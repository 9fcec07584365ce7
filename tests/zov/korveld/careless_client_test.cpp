// Clients that send what they should not: bytes after a JSON body, transfer codings the
// server does not speak, bodies over the limit, preset files with a repeated key, and
// writes that would grow "zov.json" past what a start reads.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/zov/korveld/route_fixture.h"

namespace korvel::testing {
namespace {
namespace careless_client_test {

class CarelessClient : public DaemonRoutes {
protected:
    void SetUp() override { start(); }

    // Imports `name`, stops the daemon and starts it again on a state file that holds
    // it `copies` times, or, `in_all`, that many presets in all.
    void seed_copies(const std::string& name, int copies, bool in_all = false) {
        auto first = import(name);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->status, 200) << first->body.substr(0, 200);
        daemon_.reset();
        json::Value file = state_file();
        ASSERT_FALSE(file["presets"].empty());
        const json::Value one = file["presets"].back();
        for (int i = in_all ? static_cast<int>(file["presets"].size()) : 1; i < copies; ++i) {
            json::Value copy = one;
            copy["id"] = "copy" + std::to_string(i);
            file["presets"].push_back(copy);
        }
        write_file(data_ / "zov.json", json::write(file));
        start();
    }

    // Imports a korvel file holding an empty parametric preset of that name.
    std::optional<HttpResponse> import(const std::string& name) {
        return call("POST", "/presets/import",
                    json::write(json::Value{{"text", R"({"format":"korvel-preset","version":1,"preset":{"name":")" +
                                                         name + R"(","kind":"parametric","auto_preamp":false,"global":0,"bands":[]}})"},
                                            {"format", "korvel"}}));
    }
};

TEST_F(CarelessClient, AJsonBodyWithANulAndMoreAfterItIsRefusedOnEveryBodyRoute) {
    const std::string tail("\0garbage", 8);
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"/enabled", R"({"enabled":false})"},
        {"/presets/select", R"({"id":"flat"})"},
        {"/advanced", R"({})"},
        {"/presets/import", R"({"text":"Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1"})"},
    };
    const std::uint64_t before = revision();
    for (const auto& [path, body] : routes) {
        SCOPED_TRACE(path);
        auto reply = call("POST", path, body + tail);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_NE(error_of(*reply).find("a NUL byte at byte"), std::string::npos) << reply->body;
    }
    EXPECT_EQ(revision(), before);
}

TEST_F(CarelessClient, ATransferCodingOtherThanChunkedIsRefusedAndTheConnectionClosed) {
    const std::string smuggled = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const char* coding : {"gzip", "gzip, chunked", "chunked, gzip", "identity"}) {
        SCOPED_TRACE(coding);
        HttpConnection connection(daemon_->port());
        std::string text = "POST /enabled HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon_->port()) +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
                           smuggled;
        ASSERT_TRUE(connection.send(text));
        auto reply = connection.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_NE(error_of(*reply).find("transfer coding"), std::string::npos) << reply->body;
        // The body never runs as a request of its own.
        EXPECT_FALSE(connection.read(std::chrono::seconds(2)));
        EXPECT_TRUE(connection.closed_by_peer());
    }
    // Plain chunked still works.
    HttpConnection connection(daemon_->port());
    ASSERT_TRUE(connection.send("POST /enabled HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemon_->port()) +
                                "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "11\r\n{\"enabled\":false}\r\n0\r\n\r\n"));
    auto reply = connection.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
}

TEST_F(CarelessClient, ABodyOverTheLimitGetsItsAnswerReadAndAShortSentence) {
    const std::string body = R"({"enabled":")" + std::string(3 << 20, 'x') + R"("})";
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        HttpConnection connection(daemon_->port());
        // The daemon may stop reading before the last bytes are sent; the answer must
        // still arrive.
        connection.send(request_text("POST", "/enabled", daemon_->port(), {{"Content-Type", "application/json"}}, body));
        auto reply = connection.read();
        ASSERT_TRUE(reply) << "the answer was lost";
        EXPECT_EQ(reply->status, 400);
        EXPECT_LT(reply->body.size(), 400u) << reply->body.substr(0, 400);
        EXPECT_TRUE(connection.closed_by_peer());
    }
}

TEST_F(CarelessClient, APresetFileKeyGivenTwiceCountsOnceWithItsLastValue) {
    const std::string file =
        R"({"format":"korvel-preset","version":1,"preset":{"name":"first","kind":"parametric","auto_preamp":false,)"
        R"("global":0.0,"bands":[],"name":"last","global":-3.5}})";
    auto reply = call("POST", "/presets/import", json::write(json::Value{{"text", file}, {"format", "korvel"}}));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200) << reply->body;
    bool found = false;
    for (const auto& preset : get_json("/presets")) {
        if (preset.value("name", "") != "last") continue;
        found = true;
        EXPECT_EQ(preset["global"], -3.5);
    }
    EXPECT_TRUE(found) << get_json("/presets");
    // Elsewhere a repeated key is still refused.
    auto twice = call("POST", "/enabled", R"({"enabled":true,"enabled":false})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 400);
}

TEST_F(CarelessClient, WritesThatWouldOutgrowWhatAStartReadsAreRefusedBeforeAnythingIsStored) {
    // One preset of nearly 256 KiB, copied into "zov.json" until the file is a little
    // under the bound of what a write may leave; the next import would pass it.
    const std::string name(255'000, 'n');
    ASSERT_NO_FATAL_FAILURE(seed_copies(name + "0", 65));
    const auto listed_before = get_json("/presets").size();
    const auto file_before = read_file(data_ / "zov.json");

    auto refused = import(name + "1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413) << refused->body.substr(0, 200);
    EXPECT_NE(error_of(*refused).find("delete some presets"), std::string::npos) << refused->body.substr(0, 200);
    EXPECT_EQ(read_file(data_ / "zov.json"), file_before);
    EXPECT_EQ(get_json("/presets").size(), listed_before);
    // What was acknowledged loads again at the next start.
    daemon_.reset();
    start();
    EXPECT_EQ(get_json("/presets").size(), listed_before);
    EXPECT_TRUE(get_json("/state")["store_refused"].is_null());
}

TEST_F(CarelessClient, APresetPastTheThousandthOfYourOwnIsRefusedAndOneLessIsStored) {
    // 999 small presets of the user's own in the state file; one more import is the
    // thousandth, and the one after it is refused.
    ASSERT_NO_FATAL_FAILURE(seed_copies("mine", 999, true));

    auto thousandth = import("the thousandth");
    ASSERT_TRUE(thousandth);
    EXPECT_EQ(thousandth->status, 200) << thousandth->body.substr(0, 200);
    const json::Value file_before = state_file();
    auto refused = import("one too many");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(error_of(*refused), "korvel keeps at most 1000 presets of your own: delete one first");
    EXPECT_EQ(state_file(), file_before);
    EXPECT_EQ(file_before["presets"].size(), 1000u);
}

}  // namespace careless_client_test
}  // namespace
}  // namespace korvel::testing
