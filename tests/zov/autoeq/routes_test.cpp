// The AutoEq rows of the route table on a daemon object served on loopback, its AutoEq
// client pointed at a loopback server of fixtures.

#include "zov/routes/table.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/zov/autoeq/fixture_server.h"
#include "tests/zov/autoeq/http_call.h"
#include "tests/support/scripted_plugin.h"
#include "tests/support/fixture.h"
#include "tests/support/temp_folder.h"
#include "eq-core/band.h"
#include "korvel-host/load.h"
#include "plugins/personal-autoeq/fit.h"
#include "tests/plugins/personal-autoeq/autoeq_file.h"
#include "zov/autoeq/autoeq.h"
#include "zov/http/server.h"
#include "zov/support/pacing.h"

namespace zov {
namespace {
namespace routes_test {

namespace json = korvel::json;
using testing::Answer;
using testing::FixtureServer;
using testing::Reply;

// An array and not a pointer to a literal, because it is also the template argument of
// make_scripted, and a string literal can't serve as one.
constexpr char kPersonalAutoEq[] = "personal-autoeq";

// Kept percent-escaped: the same text is the link in the index, the path sent to the daemon and
// the key under which FixtureServer matches the raw request target.
const std::string kHd650Path = "oratory1990/over-ear/Sennheiser%20HD%20650";

// Row i is at 20 + i Hz with equalization i % 3, so the values run 0, 1, 2, 0 and csv(20) ends at
// 39 Hz. Twenty rows are just enough for a curve; nineteen are refused as too few.
std::string csv(int rows) {
    std::string text = "frequency,equalization\n";
    for (int i = 0; i < rows; ++i) text += std::to_string(20 + i) + "," + std::to_string(i % 3) + "\n";
    return text;
}

// Asks up to 3000 times with 5 ms between, so it gives up after about 15 seconds plus the time
// ready itself takes. The result is returned and not asserted, which lets the destructor below use
// it too.
bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Each test gets its own daemon, served on the loop thread, whose AutoEq client downloads from
// fixtures. Members are destroyed in reverse order, so the daemon goes before the server, the data
// folder and the fixtures that it was set up with.
class AutoEqRoutes : public ::testing::Test {
protected:
    AutoEqRoutes() {
        fixtures.put("/INDEX.md", "# Index\n- [Sennheiser HD 650](./" + kHd650Path + ") by oratory1990\n"
                                  "- [Model X](./lab/over-ear/Model%20X) by Lab One\n"
                                  "- [Model Y](./lab/over-ear/Model%20Y) by Lab One\n");
        fixtures.put("/" + kHd650Path + "/Sennheiser%20HD%20650%20ParametricEQ.txt",
                     testing::fixture("autoeq/Sennheiser HD 650 ParametricEQ.txt"));
        fixtures.put("/lab/over-ear/Model%20X/Model%20X.csv", csv(20));
        // One row short on purpose: this file downloads well and then fails to parse, which tells
        // a bad file from a failed download.
        fixtures.put("/lab/over-ear/Model%20Y/Model%20Y.csv", csv(19));
        http::BindError error;
        // Bound before the daemon is made, because the daemon's configuration needs the port that
        // was chosen.
        server = http::Server::bind(0, error);
        daemon = std::make_unique<Daemon>(DaemonConfig{server->port(), data.path(), std::nullopt, std::nullopt});
        *daemon->store.lock() = Store::fresh();
        import::AutoEqOptions options;
        options.base = fixtures.base();
        daemon->autoeq = std::make_shared<import::AutoEq>(data.path(), options);
        install_routes(*daemon);
        // Started last, so no request can arrive before the store, the AutoEq client and the
        // routes are in place.
        loop = std::thread([this] { daemon->serve_requests(*server); });
    }
    ~AutoEqRoutes() override {
        // Comes first: a download still waiting at a held path would keep its slot, and the wait
        // below would run to its full time.
        fixtures.release();
        // Download threads answer before they let go of their slot.
        eventually([] { return Daemon::IN_FLIGHT.load() == 0; });
        // The join waits for serve_requests to return, so the server has to be stopped before it.
        server->stop();
        loop.join();
    }

    Answer call(const std::string& method, const std::string& target, const std::string& body = {}) {
        return testing::http_call(server->port(), method, target, body);
    }
    static std::string error_of(const Answer& answer) { return json::parse(answer.body).value("error", ""); }
    std::size_t user_presets() { return daemon->store.lock()->presets.size(); }

    FixtureServer fixtures;
    testing::TempFolder data;
    std::unique_ptr<http::Server> server;
    std::unique_ptr<Daemon> daemon;
    std::thread loop;
};

TEST_F(AutoEqRoutes, SearchReadsItsQueryAndAnswersEntries) {
    Answer found = call("GET", "/autoeq/search?q=HD%20650");
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.body, R"([{"name":"Sennheiser HD 650","path":")" + kHd650Path + R"(","source":"oratory1990"}])");
    // In a query "+" means a space and %2B a plus sign. So "model+" still finds the models once
    // trimmed, and the limit "+1" reads as 1, cutting two matches to one. A limit above the number
    // of matches, as on the next line, is no error.
    EXPECT_EQ(json::parse(call("GET", "/autoeq/search?q=model+&limit=%2B1").body).size(), 1u);
    EXPECT_EQ(json::parse(call("GET", "/autoeq/search?q=model&limit=500").body).size(), 2u);
    const struct {
        std::string target, sentence;
    } refused[] = {
        {"/autoeq/search", "q must contain a headphone name"},
        {"/autoeq/search?q=%20%20", "q must contain a headphone name"},
        {"/autoeq/search?q=+&limit=x", "q must contain a headphone name"},
        {"/autoeq/search?q=hd&limit=", "bad limit \"\""},
        {"/autoeq/search?q=hd&limit=-1", "bad limit \"-1\""},
        {"/autoeq/search?q=hd&limit=%22", "bad limit \"\\\"\""},
    };
    // A name of nothing but spaces counts as missing. The name is checked before the limit:
    // "q=+&limit=x" has both wrong and is answered with the sentence about q.
    for (const auto& r : refused) {
        Answer answer = call("GET", r.target);
        EXPECT_EQ(answer.status, 400) << r.target;
        EXPECT_EQ(error_of(answer), r.sentence) << r.target;
    }
}

TEST_F(AutoEqRoutes, ImportStoresTheCorrectionWithItsDescriptionAndPreamp) {
    const std::size_t before = user_presets();
    // The name in the body has no effect: the preset takes its name and source from the index
    // entry found by path.
    Answer imported = call("POST", "/autoeq/import", R"({"path":")" + kHd650Path + R"(","name":"ignored"})");
    ASSERT_EQ(imported.status, 200) << imported.body;
    json::Value preset = json::parse(imported.body);
    EXPECT_EQ(preset["name"], "Sennheiser HD 650");
    EXPECT_EQ(preset["description"], "AutoEq correction for Sennheiser HD 650, measured by oratory1990.");
    EXPECT_EQ(preset["kind"], "parametric");
    EXPECT_EQ(preset["auto_preamp"], true);
    // At least AutoEq's own -6.1 dB for this file, found on a finer grid (so a little more).
    EXPECT_LE(preset["global"].get<double>(), -6.1 + 0.05);
    // Together with the check above, this puts the value between -6.55 and -6.05 dB.
    EXPECT_NEAR(preset["global"].get<double>(), -6.1, 0.45);
    ASSERT_EQ(preset["bands"].size(), 10u);
    EXPECT_EQ(preset["bands"][0]["type"], 9);
    EXPECT_EQ(preset["bands"][0]["frequency"], 105.0);
    EXPECT_EQ(preset["bands"][0]["gain"], 6.4);
    EXPECT_EQ(preset["bands"][0]["q"], 0.7);
    // The preset is stored once, at the end of the list, under the same id that the answer
    // carries.
    EXPECT_EQ(user_presets(), before + 1);
    EXPECT_EQ(daemon->store.lock()->presets.back().id, preset["id"]);
}

TEST_F(AutoEqRoutes, FailuresAnswerTheirSentenceAndStoreNothing) {
    // The redirect must be reported as a failure and not followed. Model Y has no ParametricEQ.txt
    // among the fixtures, so its import meets the fixture server's 404 instead.
    fixtures.put("/lab/over-ear/Model%20X/Model%20X%20ParametricEQ.txt", Reply{302, "", {{"Location", "/"}}, {}});
    const std::size_t before = user_presets();
    const struct {
        std::string route, body;
        int status;
        std::string sentence;
    } cases[] = {
        {"/autoeq/import", R"({"path":"lab/over-ear/Model%20Y"})", 502, "AutoEq download: HTTP 404 Not Found"},
        {"/autoeq/import", R"({"path":"lab/over-ear/Model%20X"})", 502, "AutoEq download: HTTP 302 Found"},
        {"/autoeq/import", R"({"path":"lab/over-ear/Model X"})", 400,
         "path must be an AutoEq index entry from /autoeq/search"},
        {"/autoeq/import", R"({"name":"x"})", 400, "invalid JSON: missing field `path`"},
        {"/autoeq/fit", R"({"path":"lab/over-ear/Model%20X","bass":0,"tilt":0})", 404, "Personal AutoEq isn't installed"},
        {"/autoeq/fit", R"({"path":"p","bass":0,"tilt":0,"name":"x"})", 400,
         "invalid JSON: unknown field `name`, expected one of `path`, `bass`, `tilt`, `bands`"},
    };
    // Statuses tell who is at fault: 400 for a body or path the daemon can't accept, 404 for the
    // plugin that isn't installed, and 502 when the download itself failed. The path with a raw
    // space is refused because the index holds only its escaped form.
    for (const auto& c : cases) {
        Answer answer = call("POST", c.route, c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(error_of(answer), c.sentence) << c.body;
    }
    // One download after another never finds the last one's slot still taken.
    for (int i = 0; i < 20; ++i) {
        Answer answer = call("POST", "/autoeq/import", R"({"path":"lab/over-ear/Model%20Y"})");
        // A slot still taken would show here as 503 instead of the 502 for the missing file.
        ASSERT_EQ(answer.status, 502) << "download " << i << ": " << error_of(answer);
    }
    EXPECT_EQ(user_presets(), before);
    EXPECT_EQ(fixtures.hits("/lab/over-ear/Model%20X/Model%20X.csv"), 0) << "no plugin, no download";
}

TEST_F(AutoEqRoutes, FitHandsTheCurveToThePluginAndAnswersItsReply) {
    testing::script(kPersonalAutoEq).reply = R"({"bands":[],"global":-1.5})";
    // The scripted plugin takes the place of an installed one, answers with the reply set above
    // and records in heard each message it is sent.
    daemon->plugins.replace({testing::make_scripted<kPersonalAutoEq>()});
    Answer fitted = call("POST", "/autoeq/fit", R"({"path":"lab/over-ear/Model%20X","bass":1.5,"tilt":-1,"bands":8})");
    ASSERT_EQ(fitted.status, 200) << fitted.body;
    EXPECT_EQ(fitted.body, R"({"bands":[],"global":-1.5})");
    const std::string heard = testing::script(kPersonalAutoEq).heard.back();
    // Finding the text at position 0 makes this a test of how the message starts. The values 0, 1,
    // 2, 0 are the first rows of csv(20), and its last row gives the 39 Hz checked below.
    EXPECT_EQ(heard.rfind(R"({"bands":8,"bass":1.5,"equalization":[0.0,1.0,2.0,0.0,)", 0), 0u) << heard;
    const json::Value message = json::parse(heard);
    EXPECT_EQ(message["frequencies"].size(), 20u);
    EXPECT_EQ(message["frequencies"][19], 39.0);
    EXPECT_EQ(heard.substr(heard.find("],\"tilt")), R"(],"tilt":-1.0,"type":"fit"})");

    // The plugin is present this time, so the nineteen rows are downloaded and refused by the
    // parser: a fault of the file, answered with 502.
    Answer short_curve = call("POST", "/autoeq/fit", R"({"path":"lab/over-ear/Model%20Y","bass":0,"tilt":0})");
    EXPECT_EQ(short_curve.status, 502);
    EXPECT_EQ(error_of(short_curve), "AutoEq file: too few rows");

    // An "error" member in the plugin's reply turns the answer into a 400 with the plugin's own
    // sentence.
    testing::script(kPersonalAutoEq).reply = R"({"error":"the curve is too rough"})";
    Answer refused = call("POST", "/autoeq/fit", R"({"path":"lab/over-ear/Model%20X","bass":0,"tilt":0})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(error_of(refused), "the curve is too rough");
    // Model X was fitted twice in this test, yet its file was fetched once.
    EXPECT_EQ(fixtures.hits("/lab/over-ear/Model%20X/Model%20X.csv"), 1) << "the curve is kept";
}

// A fit plugin that hangs costs one thread, not the routes: the fit answers within its
// bound (shortened here, as a test may), the next one is refused as busy while the first
// hangs, the daemon's state keeps answering, and once the plugin returns fits go on.
TEST_F(AutoEqRoutes, AHungFitAnswersWithinItsBoundAndTheDaemonGoesOn) {
    // The bound is read from the environment only when read_pacing runs, so it is called after
    // setting the variable and again after removing it. Doing the second half in a destructor
    // keeps the short bound from reaching later tests, however this one ends.
    struct ShortBound {
        ShortBound() {
            ::setenv("ZOV_PLUGIN_FIT_MS", "500", 1);
            read_pacing();
        }
        ~ShortBound() {
            ::unsetenv("ZOV_PLUGIN_FIT_MS");
            read_pacing();
        }
    } bound;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    testing::script(kPersonalAutoEq).reply = R"({"bands":[],"global":0.0})";
    // The hook holds references to lock, changed and released, so the hung call must be let go and
    // the hook cleared before these locals disappear. Messages other than a fit pass straight
    // through.
    testing::script(kPersonalAutoEq).then = [&](const std::string& heard) {
        if (heard.find("\"fit\"") == std::string::npos) return;
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return released; });
    };
    daemon->plugins.replace({testing::make_scripted<kPersonalAutoEq>()});
    const std::string body = R"({"path":"lab/over-ear/Model%20X","bass":0,"tilt":0})";
    Answer hung = call("POST", "/autoeq/fit", body);
    EXPECT_EQ(hung.status, 503);
    EXPECT_EQ(error_of(hung), "Personal AutoEq took too long to fit the curve: try again");
    // The first fit is still inside the hook during these calls. Each must be turned away at once
    // and not queued behind it, and the state request after each shows that the daemon still
    // serves other routes.
    for (int i = 0; i < 3; ++i) {
        Answer busy = call("POST", "/autoeq/fit", body);
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(error_of(busy), "Personal AutoEq is still busy with an earlier fit: try again");
        EXPECT_EQ(call("GET", "/state").status, 200);
    }
    EXPECT_EQ(call("GET", "/autoeq/search?q=Model").status, 200) << "the download slots are free";
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    // Waking the hook doesn't free the fitter at that instant, so a few more busy answers are
    // allowed before the first 200.
    EXPECT_TRUE(eventually([&] { return call("POST", "/autoeq/fit", body).status == 200; }));
    testing::script(kPersonalAutoEq).then = nullptr;
}

TEST_F(AutoEqRoutes, TheInstalledFitterFitsAHeadphoneFromItsResultTable) {
    // The "personal-autoeq" library itself, and the HD 650's AutoEq result table: the
    // fitted bands follow AutoEq's correction more closely than AutoEq's own filters.
    auto fitter = korvel_host::open(PERSONAL_AUTOEQ_LIBRARY, kPersonalAutoEq, "1.0.0", "");
    ASSERT_TRUE(fitter) << fitter.error;
    daemon->plugins.replace({*fitter.value});
    const std::string table_file = korvel::testing::kHd650 + ".csv";
    // The constructor puts only the ParametricEQ.txt for this headphone, which import reads; a fit
    // reads the CSV table.
    fixtures.put("/" + kHd650Path + "/Sennheiser%20HD%20650.csv", korvel::testing::read_text(table_file));
    Answer fitted = call("POST", "/autoeq/fit", R"({"path":")" + kHd650Path + R"(","bass":0,"tilt":0})");
    ASSERT_EQ(fitted.status, 200) << fitted.body;
    const json::Value curve = json::parse(fitted.body);
    EXPECT_EQ(curve.at("global"), 0.0);
    std::vector<korvel::eq::Band> bands;
    for (const json::Value& b : curve.at("bands")) bands.push_back(korvel::eq::band_from_json(b));
    EXPECT_LE(bands.size(), 10u);
    const auto table = korvel::testing::csv_columns(table_file, {"frequency", "equalization", "parametric_eq"});
    const std::vector<double> ours = korvel_personal_autoeq::level_db(bands, table[0]);
    // Both sums measure the squared distance from the equalization column, one for the fitted
    // bands and one for the parametric_eq column. They cover the same rows, so they compare
    // directly without being divided by a count.
    double ours_sq = 0.0, autoeq_sq = 0.0;
    for (std::size_t i = 0; i < table[0].size(); ++i) {
        ours_sq += (ours[i] - table[1][i]) * (ours[i] - table[1][i]);
        autoeq_sq += (table[2][i] - table[1][i]) * (table[2][i] - table[1][i]);
    }
    EXPECT_LT(ours_sq, autoeq_sq);
}

TEST_F(AutoEqRoutes, AThirdDownloadWhileTwoRunIsBusy) {
    // Both searches need the index, so holding it keeps their two download slots taken for as long
    // as the test wants.
    fixtures.hold("/INDEX.md");
    Answer first, second;
    std::thread a([&] { first = call("GET", "/autoeq/search?q=model"); });
    std::thread b([&] { second = call("GET", "/autoeq/search?q=hd"); });
    // The third request may go out only when both slots are known to be taken; sent earlier, it
    // could get one of them and not be refused.
    ASSERT_TRUE(eventually([] { return Daemon::IN_FLIGHT.load() == 2; }));
    Answer third = call("POST", "/autoeq/import", R"({"path":")" + kHd650Path + R"("})");
    EXPECT_EQ(third.status, 503);
    EXPECT_EQ(error_of(third), "busy with other downloads");
    // Has to come before the joins, since both searches are still waiting for the held index.
    fixtures.release();
    a.join();
    b.join();
    EXPECT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(fixtures.hits("/INDEX.md"), 1) << "the second waited for the first's index";
}

}  // namespace routes_test
}  // namespace
}  // namespace zov
