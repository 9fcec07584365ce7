// The Account tab's sign-up form against a loopback stand-in for the account service, on
// the real korveld: each refusal of the service is said in the form's one problem line
// (a limit, the service's failure, the service unreachable) and the typed form stays for
// the next try; an accepted sign-up sends the names, the news choice, the proof key's
// challenge and this computer's name, and waits for the e-mail; the usage client records
// the sign-up as started once, from where it was asked for, and the account made when the
// sign-in completes.
#include <algorithm>
#include <atomic>

#include <QLabel>
#include <QLineEdit>

#include "app/support/log.h"
#include "app/usage/analytics_client.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "app/store/domains/account_domain.h"

namespace korvel::app {
namespace {
namespace account_form_test {

struct SignUpForm : SettingsOnKorveld {
    bool shows(const QString& text) {
        settle();
        return showsText(window.get(), text);
    }
    void fillIn() {
        open(SettingsTab::account);
        ASSERT_TRUE(until([&] { return find("account.firstName") != nullptr; }));
        type("account.firstName", "Ann");
        type("account.email", "ann@example.com");
        press("account.news");
    }
};

// Opening the Account tab reloads the account; with no one ever signed in on this computer
// there is nothing to load: the service is not asked, and no refused session is logged.
TEST_F(SignUpForm, OpeningTheAccountTabWithNoOneEverSignedInAsksAndLogsNothing) {
    service.route("GET account", [](const ServedRequest&) { return ServedReply::error(401, "signed out"); });
    std::vector<std::string> lines;
    const LogSink previous = setLogSink([&lines](std::string_view line) { lines.emplace_back(line); });
    open(SettingsTab::account);
    const bool formShown = until([&] { return find("account.firstName") != nullptr; });
    settle();
    setLogSink(previous);
    ASSERT_TRUE(formShown);
    EXPECT_EQ(std::ranges::count(service.routes(), std::string("GET account")), 0);
    for (const std::string& line : lines) EXPECT_EQ(line.find("loading the Account tab"), std::string::npos) << line;
}

TEST_F(SignUpForm, EachRefusalIsSaidAndTheFormStaysUntilTheServiceTakesIt) {
    std::atomic<int> asked = 0;
    service.route("POST account/sign-up", [&](const ServedRequest&) {
        switch (++asked) {
            case 1: return ServedReply{429, "", {{"Retry-After", "60"}}};
            case 2: return ServedReply::error(500, "database down");
            default: return ServedReply{200, "{}", {}};
        }
    });
    service.route("POST app/sign-in/state", [](const ServedRequest&) { return ServedReply::json({{"state", "waiting"}}); });
    // The usage client the application sends through; the sign-in was asked for from the menu.
    AnalyticsClient usage(main, "key", QUrl("http://127.0.0.1:9/batch/"), defaults, false);
    const Analytics sink = usage.sink();
    store->outside.analytics->capture = sink.capture;
    store->outside.analytics->setSigningUp = sink.setSigningUp;
    struct Unhook {
        EQStore& store;
        ~Unhook() {
            store.outside.analytics->capture = [](const AnalyticsEvent&) {};
            store.outside.analytics->setSigningUp = [](bool) {};
        }
    } unhook{*store};
    const auto recorded = [&](const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& record : usage.queue)
            if (record["event"] == name) out.push_back(record["properties"]);
        return out;
    };
    store->accounts.askForSignIn(SignInFrom::menu);
    fillIn();
    struct Case {
        int asked;
        QString said;
    } refusals[] = {
        {1, "Too many links asked for. Try again in a few minutes."},
        {2, "Couldn't send the link. Try again."},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.asked);
        press("account.send");
        EXPECT_TRUE(until([&] { return asked == c.asked && shows(c.said); }));
        // Nothing typed is lost, and the button takes the next try.
        ASSERT_TRUE(find<QLineEdit>("account.email"));
        EXPECT_EQ(find<QLineEdit>("account.email")->text(), "ann@example.com");
        EXPECT_EQ(find<QLineEdit>("account.firstName")->text(), "Ann");
        ASSERT_TRUE(find<ui::Control>("account.send"));
        EXPECT_TRUE(find<ui::Control>("account.send")->isEnabled());
        EXPECT_TRUE(recorded("sign_in_started").empty()) << "a refused sign-up did not start";
    }
    press("account.send");
    ASSERT_TRUE(until([&] { return shows("Check your email"); }));
    ASSERT_EQ(recorded("sign_in_started").size(), 1u);
    EXPECT_EQ(recorded("sign_in_started")[0]["from"], "menu");
    // Completing the sign-in after a sign-up also tells that an account was made.
    usage.capture(events::signInCompleted());
    EXPECT_EQ(recorded("account_created").size(), 1u);
    EXPECT_EQ(store->accounts.takeSignInFrom(), SignInFrom::settings) << "the origin is used once";
    EXPECT_FALSE(shows("Couldn't send the link. Try again."));
    const auto sent = service.requests();
    ASSERT_FALSE(sent.empty());
    const auto body = sent.at(2).json();
    EXPECT_EQ(sent.at(2).path, "account/sign-up");
    EXPECT_EQ(body["first_name"], "Ann");
    EXPECT_EQ(body["email"], "ann@example.com");
    EXPECT_EQ(body["news"], true);
    EXPECT_EQ(body["challenge"].get<std::string>().size(), 43u);
    EXPECT_EQ(body["mac"], "Linux computer");  // the stand-in computer has no name
    EXPECT_TRUE(find("account.code"));
}

// Nothing listens on the discard port: the service can't be reached.
struct SignUpUnreachable : SignUpForm {
    std::string accountBase() const override { return "http://127.0.0.1:9/v1/"; }
};

TEST_F(SignUpUnreachable, SaysTheComputerIsOfflineAndKeepsTheForm) {
    fillIn();
    press("account.send");
    EXPECT_TRUE(until([&] { return shows("You're offline. Connect, then try again."); }));
    ASSERT_TRUE(find<QLineEdit>("account.email"));
    EXPECT_EQ(find<QLineEdit>("account.email")->text(), "ann@example.com");
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace account_form_test
}  // namespace
}  // namespace korvel::app
