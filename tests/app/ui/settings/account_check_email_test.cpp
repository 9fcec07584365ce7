// The Account tab's check-e-mail view against a loopback stand-in for the account service,
// on the real korveld, its clock the test's own: a new code the service holds back for
// some seconds counts down to the second and is offered again the moment the wait ends; a
// code whose tries the service limits is neither sent by its sixth digit nor by Return
// until its wait ends; while a code is checked a spinner turns beside the disabled tiles
// and both ways out wait; a refused code empties the tiles and gives them the keyboard.
// The form and the check view are drawn as reviewed.
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>

#include "app/client/account_error.h"
#include "app/ui/kit/controls/spinner.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/settings/account_form_model.h"
#include "app/ui/settings/code_tiles.h"
#include "tests/app/ui/kit/reference_image.h"
#include "tests/app/ui/settings/scripted_account.h"
#include "tests/app/ui/settings/settings_on_korveld.h"
#include "app/store/domains/account_domain.h"

namespace korvel::app {
namespace {
namespace account_check_email_test {

// Holds the service's answer to a code until the test lets it go (shared with the
// service's thread, which may still hold it when the test ends).
struct Gate {
    std::mutex guard;
    std::condition_variable opened;
    bool open = false;
    bool waiting = false;
    void letGo() {
        {
            std::lock_guard<std::mutex> hold(guard);
            open = true;
        }
        opened.notify_all();
    }
    // On the service's thread: waits for the test, at most ten seconds.
    void pass() {
        std::unique_lock<std::mutex> hold(guard);
        waiting = true;
        opened.wait_for(hold, std::chrono::seconds(10), [&] { return open; });
    }
    bool held() {
        std::lock_guard<std::mutex> hold(guard);
        return waiting;
    }
};

struct CheckEmail : SettingsOnKorveld {
    ui::ManualFrameSource frames;

    // Waits for the service without moving the test's clock.
    bool held(const std::function<bool()>& ready) {
        for (int i = 0; i < 200; ++i) {
            QApplication::processEvents();
            if (main.runUntil(ready, 50ms)) return true;
        }
        return ready();
    }
    void tick(Executor::Duration span) {
        main.advance(span);
        settle();
    }
    std::string line(const QString& id) {
        auto* label = find<QLabel>(id);
        return label ? label->text().toStdString() : std::string();
    }
    int asked(const std::string& route) {
        int count = 0;
        for (const auto& r : service.routes()) count += r == route;
        return count;
    }
    // The kit's widgets carry no meta-object of their own: told apart by type.
    template <class W>
    W* shown() {
        settle();
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<W*>(widget); typed && widget->isVisible()) return typed;
        return nullptr;
    }
    settings::CodeTiles* tiles() {
        settle();
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<settings::CodeTiles*>(widget); found && found->isVisible()) return found;
        return nullptr;
    }
    // Asks for a sign-in e-mail to Ann from the tab and waits for the check view.
    void sendTheEmail() {
        service.route("POST app/sign-in/state", [](const ServedRequest&) { return ServedReply::json({{"state", "waiting"}}); });
        open(SettingsTab::account);
        ui::FrameSource::install(window.get(), &frames);
        ui::Appearances::force(window.get(), ui::Appearance::light);
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get());
        pick("account.mode", 1, 2);
        type("account.email", "ann@example.com");
        press("account.send");
        ASSERT_TRUE(held([&] { return tiles() != nullptr; }));
    }
};

TEST_F(CheckEmail, ANewCodeTheServiceHoldsBackCountsDownToTheSecond) {
    int sent = 0;
    service.route("POST app/sign-in", [&](const ServedRequest&) {
        if (++sent == 2) return ServedReply{429, "", {{"Retry-After", "65"}}};
        return ServedReply{200, "{}", {}};
    });
    sendTheEmail();
    EXPECT_TRUE(showsText(window.get(), "Check your email"));
    EXPECT_TRUE(
        showsText(window.get(), "We sent you an email. Open its link on any device and confirm, or type its code here."));
    EXPECT_FALSE(showsText(window.get(), "We sent a sign-in link and a code to ann@example.com."));
    // Six tiles, the keyboard on the code and the ring on the first tile.
    ASSERT_TRUE(tiles());
    EXPECT_TRUE(held([&] { return tiles()->field()->hasFocus(); }));
    EXPECT_EQ(tiles()->ring(), 0);
    EXPECT_EQ(line("account.wait"), "");

    // A sign-in asked for elsewhere puts the keyboard back in the code.
    tiles()->field()->clearFocus();
    ASSERT_FALSE(tiles()->field()->hasFocus());
    store->accounts.askForSignIn(SignInFrom::menu);
    EXPECT_TRUE(held([&] { return tiles()->field()->hasFocus(); }));

    press("account.again");
    ASSERT_TRUE(held([&] { return showsText(window.get(), "Too many links asked for. Try again in a few minutes."); }));
    EXPECT_EQ(line("account.wait"), "You can send a new code in 1 minute, 5 seconds.");
    ASSERT_TRUE(find<ui::Control>("account.again"));
    EXPECT_FALSE(find<ui::Control>("account.again")->isEnabled());
    // The count drops at each whole second and the line goes the moment the wait ends.
    struct Step {
        Executor::Duration span;
        QString said;
    } steps[] = {
        {5s, "You can send a new code in 1 minute."},
        {1s, "You can send a new code in 59 seconds."},
        {58s, "You can send a new code in 1 second."},
        {999ms, "You can send a new code in 1 second."},
        {1ms, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.said.toStdString());
        tick(step.span);
        EXPECT_EQ(line("account.wait"), step.said.toStdString());
        ASSERT_TRUE(find<ui::Control>("account.again"));
        EXPECT_EQ(find<ui::Control>("account.again")->isEnabled(), step.said.isEmpty());
    }
    press("account.again");
    EXPECT_TRUE(held([&] { return sent == 3; }));
    EXPECT_EQ(asked("POST app/sign-in"), 3);
}

// Whatever number the service puts in its Retry-After, the wait shown stays between a
// second and a day; a number too long to be one leaves no wait at all.
TEST_F(CheckEmail, AWaitTheServiceAsksForIsKeptWithinADay) {
    struct Case {
        const char* retryAfter;
        std::string said;
    } cases[] = {
        {"9223372036854775807", ""},
        {"86401", "You can send a new code in 1440 minutes."},
        {"-5", "You can send a new code in 1 second."},
        {"0", "You can send a new code in 1 second."},
    };
    std::atomic<const char*> answer = nullptr;
    service.route("POST app/sign-in", [&](const ServedRequest&) {
        if (const char* wait = answer.load()) return ServedReply{429, "", {{"Retry-After", wait}}};
        return ServedReply{200, "{}", {}};
    });
    sendTheEmail();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retryAfter);
        answer = c.retryAfter;
        press("account.again");
        ASSERT_TRUE(held([&] { return showsText(window.get(), "Too many links asked for. Try again in a few minutes."); }));
        EXPECT_EQ(line("account.wait"), c.said);
        ASSERT_TRUE(find<ui::Control>("account.again"));
        EXPECT_EQ(find<ui::Control>("account.again")->isEnabled(), c.said.empty());
        // Another address and a good answer end the wait for the next case.
        answer = nullptr;
        press("account.otherEmail");
        ASSERT_TRUE(held([&] { return find<ui::Control>("account.send") != nullptr; }));
        press("account.send");
        ASSERT_TRUE(held([&] { return tiles() != nullptr; }));
        EXPECT_EQ(line("account.wait"), "");
    }
}

// The form does not count on the client to bound the wait: a limit beyond any clock's
// range is cut to a day, not wrapped into the past, and a negative one asks for no wait.
TEST(AccountFormWaits, ALimitIsCutToADayAndANegativeOneIsNoWait) {
    struct Case {
        std::int64_t seconds;
        std::optional<std::int64_t> left;
    } cases[] = {{std::numeric_limits<std::int64_t>::max(), 86'400}, {30, 30}, {-5, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        ScriptedAccount account;
        account.sendingLink = [&](std::string, AccountView::Done done) {
            done(std::make_exception_ptr(AccountError::limited(c.seconds)));
        };
        auto form = std::make_shared<settings::AccountFormModel>(account.held());
        const auto at = Executor::Clock::now();
        form->now = [at] { return at; };
        form->show(settings::AccountFormModel::Mode::signIn);
        form->email = "ann@example.com";
        form->send();
        EXPECT_EQ(form->shownProblem(), settings::AccountFormModel::Problem::tooMany);
        EXPECT_EQ(settings::AccountFormModel::seconds(form->resendAt.peek(), at), c.left);
    }
}

TEST_F(CheckEmail, ACodeWhoseTriesTheServiceLimitsWaitsItsTime) {
    service.route("POST app/sign-in", [](const ServedRequest&) { return ServedReply{200, "{}", {}}; });
    int tries = 0;
    service.route("POST app/session/code", [&](const ServedRequest&) {
        if (++tries == 1) return ServedReply{429, "", {{"Retry-After", "30"}}};
        return ServedReply::json({{"token", "tok-2"}, {"expires_at", "never"},
                                  {"user", {{"id", "u-1"}, {"email", "ann@example.com"}, {"name", "Ann"}}}});
    });
    sendTheEmail();
    QTest::keyClicks(tiles()->field(), "123-456");
    ASSERT_TRUE(held([&] { return showsText(window.get(), "Too many tries. Try again in a few minutes."); }));
    EXPECT_EQ(line("account.codeWait"), "You can try the code again in 30 seconds.");
    ASSERT_TRUE(tiles());
    EXPECT_EQ(tiles()->field()->text(), "");  // emptied for the next try
    // Neither the sixth digit nor Return sends while the wait runs; the digits stay.
    QTest::keyClicks(tiles()->field(), "654321");
    QTest::keyClick(tiles()->field(), Qt::Key_Return);
    settle();
    // Nothing went to be checked: the tiles still take digits, no spinner turns.
    ASSERT_TRUE(tiles());
    EXPECT_TRUE(tiles()->isEnabled());
    EXPECT_FALSE(shown<ui::Spinner>());
    EXPECT_EQ(tiles()->field()->text(), "654321");
    EXPECT_EQ(tiles()->ring(), std::nullopt);  // six digits: no ring
    tick(29s);
    EXPECT_EQ(line("account.codeWait"), "You can try the code again in 1 second.");
    tick(1s);
    EXPECT_EQ(line("account.codeWait"), "");
    QTest::keyClick(tiles()->field(), Qt::Key_Return);
    ASSERT_TRUE(held([&] { return account->session().has_value(); }));
    EXPECT_EQ(tries, 2);  // the held-back digits went once, after the wait
    EXPECT_EQ(asked("POST app/session/code"), 2);
    std::vector<std::string> codes;
    for (const auto& r : service.requests())
        if (r.path == "app/session/code") codes.push_back(r.json()["code"].get<std::string>());
    EXPECT_EQ(codes, (std::vector<std::string>{"123456", "654321"}));
}

TEST_F(CheckEmail, WhileACodeIsCheckedASpinnerTurnsAndARefusedCodeGivesTheTilesBack) {
    service.route("POST app/sign-in", [](const ServedRequest&) { return ServedReply{200, "{}", {}}; });
    auto gate = std::make_shared<Gate>();
    service.route("POST app/session/code", [gate](const ServedRequest&) {
        gate->pass();
        return ServedReply::error(401, "wrong code");
    });
    sendTheEmail();
    ui::testing::expectMatchesReference(window->grab().toImage(), "account-check-email", "settings");
    QTest::keyClicks(tiles()->field(), "111111");
    ASSERT_TRUE(held([&] { return gate->held(); }));
    settle();
    auto* spinner = shown<ui::Spinner>();
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->accessibleName(), "Checking…");
    // It turns on the window's frames, a quarter turn in a quarter second.
    const double before = spinner->turn();
    frames.advance(0.25);
    EXPECT_NEAR(std::fmod(spinner->turn() - before + 360, 360), 90, 1);
    ASSERT_TRUE(tiles());
    EXPECT_FALSE(tiles()->isEnabled());
    for (const char* id : {"account.again", "account.otherEmail"}) {
        ASSERT_TRUE(find<ui::Control>(id)) << id;
        EXPECT_FALSE(find<ui::Control>(id)->isEnabled()) << id;
    }
    gate->letGo();
    ASSERT_TRUE(held([&] { return showsText(window.get(), "That code isn't right or has expired."); }));
    EXPECT_FALSE(shown<ui::Spinner>());
    ASSERT_TRUE(tiles());
    EXPECT_TRUE(tiles()->isEnabled());
    EXPECT_EQ(tiles()->field()->text(), "");
    EXPECT_TRUE(held([&] { return tiles() && tiles()->field()->hasFocus(); }));
    EXPECT_EQ(tiles()->ring(), 0);
    EXPECT_TRUE(find<ui::Control>("account.otherEmail")->isEnabled());
    // Another address takes the user back to the form, the address kept.
    press("account.otherEmail");
    ASSERT_TRUE(held([&] { return find<QLineEdit>("account.email") != nullptr; }));
    EXPECT_EQ(find<QLineEdit>("account.email")->text(), "ann@example.com");
}

TEST_F(CheckEmail, TheSignUpFormIsDrawnAsReviewed) {
    open(SettingsTab::account);
    ui::FrameSource::install(window.get(), &frames);
    ui::Appearances::force(window.get(), ui::Appearance::light);
    ASSERT_TRUE(find("account.firstName"));
    for (const char* text : {"korvel account", "We email you a code. No password.", "By creating an account you agree to the",
                             "says what we keep."})
        EXPECT_TRUE(showsText(window.get(), text)) << text;
    for (const char* id : {"account.terms", "account.privacy", "account.news", "account.lastName", "account.email"})
        EXPECT_TRUE(find(id)) << id;
    // The full stop after "Terms" is for the eye: screen readers pass over it.
    QLabel* stop = nullptr;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text() == "." && label->isVisible()) stop = label;
    ASSERT_TRUE(stop);
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(stop);
    ASSERT_TRUE(told);
    EXPECT_TRUE(told->state().invisible);
    EXPECT_EQ(told->text(QAccessible::Name), "");
    ui::testing::expectMatchesReference(window->grab().toImage(), "account-sign-up", "settings");
    // Signing in asks for the address alone and says nothing of the terms.
    pick("account.mode", 1, 2);
    EXPECT_FALSE(find("account.firstName"));
    EXPECT_FALSE(find("account.news"));
    EXPECT_FALSE(find("account.terms"));
    ASSERT_TRUE(find<ui::Control>("account.send"));
    EXPECT_FALSE(find<ui::Control>("account.send")->isEnabled());
    type("account.email", "ann@example.com");
    EXPECT_TRUE(find<ui::Control>("account.send")->isEnabled());
}

// The form's problems are its thirteen cases, each with a line of its own (the signed-out
// one the message table's); its owner's hooks say whether it may act, hear of its first
// e-mail, perform the code sign-in and hear that it succeeded.
TEST(AccountFormHooks, TheProblemsLinesAndTheOwnersHooks) {
    using Form = settings::AccountFormModel;
    std::set<std::string> lines;
    for (Form::Problem problem : Form::allProblems) lines.insert(Form::line(problem));
    EXPECT_EQ(lines.size(), 13u);
    EXPECT_FALSE(lines.contains(""));
    EXPECT_EQ(Form::line(Form::Problem::signedOut), AppMessage::make(AppText::signedOutAgain).text);

    ScriptedAccount account;
    int links = 0;
    AccountView::Done reply;
    account.sendingLink = [&](std::string, AccountView::Done done) {
        ++links;
        reply = std::move(done);
    };
    account.checkingCode = [&](std::string, std::string, std::int64_t, AccountView::Done) { ADD_FAILURE() << "not the owner's"; };
    auto form = std::make_shared<Form>(account.held());
    bool shown = false;
    std::vector<Form::Mode> told;
    form->active = [&] { return shown; };
    form->sent = [&](Form::Mode mode) { told.push_back(mode); };
    form->show(Form::Mode::signIn);
    form->email = "ann@example.com";
    form->send();
    EXPECT_EQ(links, 0) << "a form that is not on screen sends nothing";
    shown = true;
    form->send();
    ASSERT_EQ(links, 1);
    reply(nullptr);
    EXPECT_EQ(told, std::vector<Form::Mode>{Form::Mode::signIn});
    EXPECT_EQ(form->sentTo.peek(), std::optional<std::string>("ann@example.com"));
    form->sendAgain();
    ASSERT_EQ(links, 2);
    reply(nullptr);
    EXPECT_EQ(told.size(), 1u) << "a new e-mail is not the first";

    std::vector<std::string> finished;
    int signedIn = 0;
    AccountView::Done answer;
    form->finish = [&](std::string email, std::string code, std::int64_t turn, AccountView::Done done) {
        finished.push_back(email + " " + code + " " + std::to_string(turn));
        answer = std::move(done);
    };
    form->signedIn = [&] { ++signedIn; };
    form->typeCode("123 456");
    ASSERT_EQ(finished, std::vector<std::string>{"ann@example.com 123456 0"});
    answer(std::make_exception_ptr(AccountError::limited(30)));
    EXPECT_EQ(form->problem.peek(), Form::Problem::tooManyTries);
    EXPECT_EQ(signedIn, 0);
    form->codeRetryAt.set(std::nullopt);
    form->typeCode("654321");
    ASSERT_EQ(finished.size(), 2u);
    answer(nullptr);
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(form->problem.peek(), std::nullopt);
}

}  // namespace account_check_email_test
}  // namespace
}  // namespace korvel::app
