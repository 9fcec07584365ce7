// The DNS propagation check: `dig` runs as a child with an argument list and a time
// limit; the sweep over the zone's name servers follows the answers it gets.

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "zov/https/dns.h"

namespace zov::remote_tls {
namespace {
namespace dns_test {
using std::chrono::milliseconds;

TEST(Command, RunsAProgramWithArgumentsAndLimits) {
    auto echo = Command("/bin/echo").run({"a b", "$(touch /tmp/never)", ";"}, milliseconds(30000));
    ASSERT_FALSE(failed(echo)) << sentence(echo);
    EXPECT_EQ(std::get<std::string>(echo), "a b $(touch /tmp/never) ;\n");  // no shell ever sees the words

    EXPECT_EQ(sentence(Command("/bin/false").run({}, milliseconds(30000))), "/bin/false failed: exit status: 1");
    EXPECT_EQ(sentence(Command("/bin/sleep").run({"30"}, milliseconds(100))), "/bin/sleep took too long");
    // Only the start is compared, because the system's own reason follows the colon.
    EXPECT_EQ(sentence(Command("/nonexistent/dig").run({}, milliseconds(1000))).rfind("can't run /nonexistent/dig: ", 0), 0u);
    auto big = Command("/usr/bin/head").run({"-c", "100000", "/dev/zero"}, milliseconds(30000));
    ASSERT_FALSE(failed(big));
    // Long output is cut without an error: 100000 bytes are asked for and the first 65536 are
    // kept.
    EXPECT_EQ(std::get<std::string>(big).size(), 65536u);
}

// Answers `dig` questions from a table: "NS <zone>" and "TXT <name> @<server>".
struct ScriptedDig : Runner {
    // Stands in for the child process and keeps the questions in the order they were asked, so a
    // test can compare whole sweeps.
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> answers;  // key: the question
    std::vector<std::string> asked;
    Result<std::string> run(const std::vector<std::string>& arguments, milliseconds) override {
        std::lock_guard lock(mutex);
        // Checks the fixed options on each call, then leaves them out of the key. The range needs
        // at least four arguments.
        EXPECT_EQ((std::vector<std::string>(arguments.begin(), arguments.begin() + 4)),
                  (std::vector<std::string>{"-r", "+short", "+time=2", "+tries=1"}));
        std::string question;
        for (std::size_t i = 4; i < arguments.size(); ++i) question += (i > 4 ? " " : "") + arguments[i];
        asked.push_back(question);
        auto found = answers.find(question);
        // A question without a script gets empty output, as if dig had found nothing, and not a
        // failure.
        if (found == answers.end()) return std::string();
        std::string out;
        auto& queue = found->second;
        out = queue.front();
        // Answers are used up in order, but the last one stays and repeats, so a single entry
        // serves any number of sweeps.
        if (queue.size() > 1) queue.erase(queue.begin());
        return out;
    }
};

TEST(PublicDns, SweepsEveryNameServerUntilAllAnswer) {
    auto dig = std::make_shared<ScriptedDig>();
    // The first zone yields no name servers, which makes the check go on to the next zone, "test".
    dig->answers["NS zone.test"] = {""};
    // Names are lower-cased and lose their final dot. The comment line, the name with a space and
    // the one starting with a hyphen are skipped, which leaves ns1 and ns2.
    dig->answers["NS test"] = {"NS1.Example.NET.\n;; a comment\nbad name\n-x.example\nns2.example.net.\n"};
    const std::string name = "_acme-challenge.mac.zone.test";
    dig->answers["+norecurse TXT " + name + " @ns1.example.net"] = {"\"v\"\r\n"};
    // ns2 fails twice, first on letter case and then for lack of quotes, and passes on the third
    // sweep with the value among others. ns1 is right from the start but is asked again in each
    // sweep.
    dig->answers["+norecurse TXT " + name + " @ns2.example.net"] = {"\"V\"\n", "v\n", "\"other\"\n\"v\"\n"};
    PublicDns dns(dig, std::chrono::seconds(60), milliseconds(1), Zones{"zone.test", "test"});
    // An empty result means that the value was seen everywhere; otherwise the result is the
    // sentence to report.
    EXPECT_FALSE(dns.visible(name, "v"));
    std::vector<std::string> expected{"NS zone.test", "NS test"};
    for (int sweep = 0; sweep < 3; ++sweep) {
        expected.push_back("+norecurse TXT " + name + " @ns1.example.net");
        expected.push_back("+norecurse TXT " + name + " @ns2.example.net");
    }
    EXPECT_EQ(dig->asked, expected);
}

TEST(PublicDns, GivesUpWithItsSentences) {
    auto dig = std::make_shared<ScriptedDig>();
    PublicDns none(dig, std::chrono::seconds(60), milliseconds(1), Zones{"zone.test", "test"});
    // With neither zone answering, the sentence names the last one tried.
    EXPECT_EQ(none.visible("n", "v"), "can't find test's name servers");
    dig->answers["NS zone.test"] = {"ns1.example.net."};
    PublicDns short_budget(dig, milliseconds(300), milliseconds(100), Zones{"zone.test", "test"});
    // The name server is known but its TXT answer stays empty, so sweeps 100 ms apart use up the
    // 300 ms.
    EXPECT_EQ(short_budget.visible("n", "v"), "the DNS challenge didn't reach every name server in time");
    EXPECT_EQ(sentence(short_budget.dig({"NS", "x"}, std::chrono::steady_clock::now())), "out of time");
}

}  // namespace dns_test
}  // namespace
}  // namespace zov::remote_tls
