// A shared link's page read through the real transport from loopback stand-ins over TLS:
// a short link that redirects within the allowed hosts is followed to its page, without
// cookies and with our User-Agent; a redirect to another host, or down to plain http,
// fails before anything reaches it (the stand-in counts what it was asked); the body is
// cut at 2,000,000 bytes; a redirect loop ends; a page that doesn't come is given up at
// the policy's limit (ten seconds unless a test shortens it).
#include <gtest/gtest.h>

#include <future>

#include "app/client/network.h"
#include "app/system/page_fetch.h"
#include "tests/app/account/account_service.h"
#include "tests/app/run_task.h"

namespace korvel::app {
namespace {
namespace page_fetch_test {

using testing::AccountService;
using testing::ServedReply;
using testing::ServedRequest;

ServedReply redirect(const std::string& to, std::vector<std::pair<std::string, std::string>> more = {}) {
    more.emplace_back("Location", to);
    return ServedReply{302, "", std::move(more)};
}

struct PageFetch : ::testing::Test {
    VirtualExecutor main;
    AccountService site{true};      // the music service, at 127.0.0.1
    AccountService foreign{true};   // anyone else
    PagePolicy policy;

    void SetUp() override {
        policy.hosts = {"127.0.0.1"};
        policy.trustedRootsPem = AccountService::authorityPem();
    }
    FetchedPage fetch(const std::string& url) { return testing::run(main, fetchPage(url, policy, qtTransport)); }
    std::string refusal(const std::string& url) {
        try {
            fetch(url);
        } catch (const PageRefused& refused) {
            return refused.what();
        }
        return "(read)";
    }
};

TEST_F(PageFetch, AShortLinkIsFollowedWithinTheServiceWithoutCookies) {
    site.route("GET s/AbC", [&](const ServedRequest&) {
        return redirect(site.base() + "track/x?si=1", {{"Set-Cookie", "sp_t=secret; Path=/"}});
    });
    site.route("GET track/x?si=1", [](const ServedRequest&) { return ServedReply{200, "<title>Song</title>", {}}; });
    FetchedPage page = fetch(site.base() + "s/AbC");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.url, site.base() + "track/x?si=1");
    EXPECT_EQ(page.body, "<title>Song</title>");
    auto asked = site.requests();
    ASSERT_EQ(asked.size(), 2u);
    for (const ServedRequest& r : asked) {
        EXPECT_EQ(r.userAgent, pageUserAgent());
        EXPECT_EQ(r.cookie, "");
    }
    EXPECT_EQ(pageUserAgent().rfind("korvel/", 0), 0u);
}

TEST_F(PageFetch, ARedirectOffTheServiceOrDownToPlainHttpIsNeverFollowed) {
    const std::string elsewhere = "https://localhost:" + foreign.base().substr(foreign.base().rfind(':') + 1);
    AccountService plain{false};
    const std::string downgrade = plain.base();  // http://127.0.0.1:<port>/v1/
    site.route("GET s/away", [&](const ServedRequest&) { return redirect(elsewhere + "page"); });
    site.route("GET s/down", [&](const ServedRequest&) { return redirect(downgrade + "page"); });
    site.route("GET s/loop", [&](const ServedRequest&) { return redirect(site.base() + "s/loop"); });
    EXPECT_EQ(refusal(site.base() + "s/away"), "the link leads to localhost, which korvel doesn't read");
    EXPECT_EQ(refusal(site.base() + "s/down"), "the link leads to 127.0.0.1, which korvel doesn't read");
    EXPECT_EQ(refusal(site.base() + "s/loop"), "the link's page redirects too many times");
    // A first address off the service is refused before any request.
    EXPECT_EQ(refusal(elsewhere + "page"), "korvel reads only the music services' own pages, over https");
    EXPECT_EQ(refusal(downgrade + "page"), "korvel reads only the music services' own pages, over https");
    EXPECT_TRUE(foreign.requests().empty());
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(site.requests().size(), 2u + 6u);  // the loop: the first read and five redirects
}

TEST_F(PageFetch, ALongPageIsCutAtTwoMillionBytes) {
    site.route("GET big", [](const ServedRequest&) { return ServedReply{200, std::string(3'000'000, 'a'), {}}; });
    FetchedPage page = fetch(site.base() + "big");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.size(), 2'000'000u);
}

TEST_F(PageFetch, APageThatDoesNotComeIsGivenUpAtTheLimit) {
    EXPECT_EQ(PagePolicy{}.limit, std::chrono::seconds(10));
    // The stand-in holds its answer until the test lets it go (or twenty seconds pass).
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    site.route("GET slow", [release](const ServedRequest&) {
        release.wait_for(std::chrono::seconds(20));
        return ServedReply{200, "<title>Late</title>", {}};
    });
    policy.limit = std::chrono::milliseconds(300);
    bool gaveUp = false;
    try {
        fetch(site.base() + "slow");
    } catch (const std::exception&) {
        gaveUp = true;
    }
    released->set_value();
    EXPECT_TRUE(gaveUp) << "the page was read only once the stand-in answered";
}

TEST(PagePolicies, TheServicesHostsOverHttpsOnly) {
    PagePolicy spotify = PagePolicy::spotify();
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC", true},
        {"https://WWW.Open.Spotify.com/track/x", true},
        {"https://spotify.link/AbCdE", true},
        {"http://open.spotify.com/track/x", false},
        {"https://open.spotify.com.example.net/track/x", false},
        {"https://user@open.spotify.com/track/x", false},
        {"file:///etc/passwd", false},
        {"https://127.0.0.1/track/x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(spotify.allows(QUrl(c.url)), c.allowed) << c.url;
}

}  // namespace page_fetch_test
}  // namespace
}  // namespace korvel::app
