// The first-run window's account form: signing up and signing in.
#include "tests/app/ui/onboarding/onboarding_window_cases.h"

#include <QScreen>

#include "app/ui/settings/field_box.h"
#include "tests/app/screen_pixels.h"
#include "tests/support/fresh_process.h"

namespace {
namespace onboarding_window_test {

// The account form page as someone signing up meets it: both names, the address, the news
// box and the terms a click away; once the e-mail went, its code typed into six tiles.
// Signing in asks only for the address, and sends only a well-formed one.
struct AccountFormPage : ::testing::Test {
    MainThread main;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    ScriptedAccount account;
    OnboardingSource source;
    std::shared_ptr<Onboarding> model;
    std::unique_ptr<OnboardingView> window;

    void SetUp() override {
        defaults->set("onboardingStep", 7);  // the form
        source.account = account.held();
    }
    FormStep* open() {
        model = std::make_shared<Onboarding>(main, defaults, source);
        model->begin();
        window = std::make_unique<OnboardingView>(model, main);
        Appearances::force(window.get(), Appearance::light);
        window->show();
        window->activateWindow();
        FormStep* page = nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), 30000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return (page = dynamic_cast<FormStep*>(window->page())) && page->isVisible(); }));
        return page;
    }
    // The page's visible controls of one kind.
    template <class W>
    std::vector<W*> visible() const {
        std::vector<W*> found;
        for (QWidget* child : window->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<W*>(child); typed && typed->isVisible()) found.push_back(typed);
        return found;
    }
    Control* control(const QString& text) const {
        for (auto* button : visible<ActionButton>())
            if (button->text() == text) return button;
        for (auto* link : visible<TextLink>())
            if (link->accessibleText() == text) return link;
        return nullptr;
    }
    bool says(const QString& text) const {
        for (auto* shown : visible<PageText>())
            if (shown->text() == text) return true;
        for (auto* shown : visible<SeverityLabel>())
            if (shown->text() == text) return true;
        return false;
    }
    static void click(Control* control) { QTest::mouseClick(control, Qt::LeftButton, {}, control->frame().center().toPoint()); }
};

TEST_F(AccountFormPage, SignUpSendsBothNamesAndTheNewsAndTheCodeGoesIntoTiles) {
    std::vector<SignUpRequest> signUps;
    std::vector<AccountView::Done> answers;
    std::vector<std::pair<std::string, std::string>> codes;
    std::vector<std::string> opened;
    int browser = 0;
    account.signingUp = [&](SignUpRequest request, AccountView::Done done) {
        signUps.push_back(request);
        answers.push_back(done);
    };
    AccountView::Done checked;
    account.checkingCode = [&](std::string email, std::string code, std::int64_t, AccountView::Done done) {
        codes.emplace_back(email, code);
        checked = done;
    };
    source.openSite = [&](std::string path) { opened.push_back(path); };
    account.browsing = [&] { ++browser; };
    std::vector<std::pair<SignInFrom, bool>> started;
    account.started = [&](SignInFrom from, bool signingUp) { started.emplace_back(from, signingUp); };
    std::vector<AnalyticsEvent> events;
    auto analytics = std::make_shared<Analytics>();
    analytics->capture = [&](const AnalyticsEvent& event) { events.push_back(event); };
    source.analytics = analytics;
    FormStep* page = open();
    ASSERT_TRUE(page);
    auto field = [&](const char* id) { return page->findChild<QLineEdit*>(id); };
    auto controls = [&]<class W>(W*) {
        std::vector<W*> found;
        for (QWidget* child : page->findChildren<QWidget*>())
            if (auto* typed = dynamic_cast<W*>(child); typed && typed->isVisible()) found.push_back(typed);
        return found;
    };
    auto link = [&](const QString& text) -> TextLink* {
        for (auto* found : controls(static_cast<TextLink*>(nullptr)))
            if (found->accessibleText() == text) return found;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return field("account.lastName") != nullptr; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return field("account.firstName")->hasFocus(); }));
    ui::testing::expectMatchesReference(window->grab().toImage(), "onboarding-form", "onboarding");
    for (const char* text : {"Create your account", "We email you a code to sign in.", "Have an account?", "No card needed",
                             "No password to remember"})
        EXPECT_TRUE(says(text)) << text;
    // With a field missing, the button still answers, with the sentence that says why.
    ASSERT_TRUE(control("Create account"));
    EXPECT_TRUE(control("Create account")->isEnabled());
    click(control("Create account"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return says("Fill in your name and a valid email."); }));
    EXPECT_TRUE(signUps.empty());

    QTest::keyClicks(field("account.firstName"), "Ada");
    QTest::keyClicks(field("account.lastName"), " Lovelace ");
    QTest::keyClicks(field("account.email"), "ada@example.org");
    auto boxes = controls(static_cast<TickBox*>(nullptr));
    ASSERT_EQ(boxes.size(), 1u);
    QTest::mouseClick(boxes[0], Qt::LeftButton, {}, boxes[0]->frame().center().toPoint());
    EXPECT_TRUE(page->form().news);
    for (const char* name : {"Terms", "Privacy Policy"}) {
        TextLink* found = link(name);
        ASSERT_TRUE(found) << name;
        QTest::mouseClick(found, Qt::LeftButton, {}, found->frame().center().toPoint());
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"/terms", "/privacy"}));
    // Return in a field sends.
    QTest::keyClick(field("account.email"), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return signUps.size() == 1; }));
    EXPECT_TRUE(QTest::qWaitFor([&] {  // "Not now" waits while it sends
        Control* notNow = control("Not now");
        return notNow && !notNow->isEnabled();
    }));
    EXPECT_EQ(signUps[0], (SignUpRequest{"Ada", "Lovelace", "ada@example.org", true}));

    // The e-mail went: its code goes into six tiles, the keyboard already on them.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(started.empty());
    answers[0](nullptr);
    // A sign-up of the first run, started once it went.
    EXPECT_EQ(started, (std::vector<std::pair<SignInFrom, bool>>{{SignInFrom::onboarding, true}}));
    settings::CodeTiles* tiles = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<settings::CodeTiles*>(nullptr));
        tiles = found.empty() ? nullptr : found[0];
        return tiles && tiles->field()->hasFocus();
    }));
    EXPECT_EQ(tiles->ring(), 0);
    QTest::keyClicks(tiles->field(), "12");
    EXPECT_EQ(tiles->ring(), 2);
    QTest::keyClick(tiles->field(), Qt::Key_Return);  // not "Done": the code is not whole
    EXPECT_EQ(model->step.peek(), OnboardingStep::form);
    EXPECT_EQ(tiles->field()->accessibleDescription(), "1 2");
    ui::testing::expectMatchesReference(window->grab().toImage(), "onboarding-check-email", "onboarding");
    EXPECT_TRUE(says("Check your email"));
    EXPECT_TRUE(control("Done"));
    EXPECT_FALSE(control("Not now"));
    // The request that went is the step's choice.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "onboarding_step");
    EXPECT_EQ(events[0].properties.value("choice", ""), "sign_up");
    // Asked again, the code goes to the same address; the browser is a click away too.
    for (const char* name : {"Send a new code", "Sign in with your browser"}) {
        TextLink* found = link(name);
        ASSERT_TRUE(found) << name;
        QTest::mouseClick(found, Qt::LeftButton, {}, found->frame().center().toPoint());
    }
    ASSERT_EQ(signUps.size(), 2u);
    EXPECT_EQ(signUps[1].email, "ada@example.org");
    EXPECT_EQ(browser, 1);
    answers[1](nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<settings::CodeTiles*>(nullptr));
        tiles = found.empty() ? nullptr : found[0];
        return tiles && tiles->field()->hasFocus();
    }));
    // A pasted code keeps its six digits and is checked at once.
    QTest::keyClicks(tiles->field(), "12-3456");
    ASSERT_TRUE(QTest::qWaitFor([&] { return codes.size() == 1; }));
    EXPECT_EQ(codes[0], (std::pair<std::string, std::string>{"ada@example.org", "123456"}));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto found = controls(static_cast<settings::CodeTiles*>(nullptr));
        return !found.empty() && !found[0]->isEnabled();  // checking
    }));
    // The code signed in: the flow ends there, the choice told once.
    int finished = 0;
    model->finish = [&] { ++finished; };
    checked(nullptr);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(model->step.peek(), std::nullopt);
    EXPECT_EQ(defaults->integer("onboardingStep"), Onboarding::finishedMark);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const AnalyticsEvent& e) { return e.properties.value("choice", "") == "sign_up"; }),
              1);
}

// Every field of the sign-up form shows its whole placeholder ("Last name (optional)" in
// the room the first name leaves it), read off the screen with ffmpeg's x11grab: the
// placeholder's ink spans the text's whole width at the size it is drawn in, never the
// shorter run of a cut one.
void expectWholePlaceholders(AccountFormPage& t, QSize screen) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), screen);
    ASSERT_TRUE(t.open());
    std::vector<QLineEdit*> fields;
    for (auto* box : t.visible<settings::FieldBox>()) fields.push_back(box->field());
    ASSERT_EQ(fields.size(), 3u);
    for (QLineEdit* field : fields) {
        const QString prompt = field->placeholderText();
        SCOPED_TRACE(prompt.toStdString());
        EXPECT_GE(field->font().pixelSize(), Theme::TextSize::small);
        const int whole = QFontMetrics(field->font()).horizontalAdvance(prompt);
        // The ink's columns on the screen: those darker than the field's fill.
        int first = -1, last = -1;
        auto inked = [&] {
            const QRect area(field->mapToGlobal(QPoint(0, 0)), field->size());
            const QImage seen = korvel::app::testing::grabbedPixels(area);
            if (seen.isNull()) return false;
            const int fill = qGray(seen.pixel(seen.width() - 1, 1));
            first = last = -1;
            for (int x = 0; x < seen.width(); ++x)
                for (int y = 0; y < seen.height(); ++y)
                    if (fill - qGray(seen.pixel(x, y)) > 40) {
                        if (first < 0) first = x;
                        last = x;
                        break;
                    }
            return first >= 0 && last - first + 1 >= whole - 4;
        };
        EXPECT_TRUE(QTest::qWaitFor(inked, 10000)) << "ink over " << (last - first + 1) << " px of the placeholder's "
                                                   << whole << " at " << field->font().pixelSize() << " px, in "
                                                   << field->width();
    }
}

TEST_F(AccountFormPage, EveryPlaceholderShowsWholeOnA1366By768Screen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1366x768x24"})) return;
    expectWholePlaceholders(*this, QSize(1366, 768));
}

TEST_F(AccountFormPage, EveryPlaceholderShowsWholeOnA1600By1000Screen) {
    if (korvel::testing::ranInAFreshProcess({"KORVEL_TEST_SCREEN=1600x1000x24"})) return;
    expectWholePlaceholders(*this, QSize(1600, 1000));
}

TEST_F(AccountFormPage, SigningInAsksOnlyForTheAddress) {
    std::vector<std::string> links;
    account.sendingLink = [&](std::string email, AccountView::Done) { links.push_back(email); };
    FormStep* page = open();
    ASSERT_TRUE(page);
    TextLink* other = dynamic_cast<TextLink*>(control("Sign in"));
    ASSERT_TRUE(other);
    click(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->findChild<QLineEdit*>("account.lastName") == nullptr; }));
    EXPECT_EQ(page->form().mode.peek(), settings::AccountFormModel::Mode::signIn);
    EXPECT_FALSE(page->findChild<QLineEdit*>("account.firstName"));
    QLineEdit* email = page->findChild<QLineEdit*>("account.email");
    ASSERT_TRUE(email);
    ASSERT_TRUE(QTest::qWaitFor([&] { return email->hasFocus(); }));  // the keyboard goes to the address
    ASSERT_TRUE(QTest::qWaitFor([&] { return says("New here?"); }));
    for (const char* text : {"Sign in", "New here?", "No password to remember", "Your presets and plugins come with you"})
        EXPECT_TRUE(says(text)) << text;
    EXPECT_TRUE(control("Create an account"));
    EXPECT_TRUE(visible<TickBox>().empty());
    EXPECT_FALSE(control("Terms"));
    // "Send code" waits for a well-formed address; Return says what is wrong with one.
    ASSERT_TRUE(control("Send code"));
    EXPECT_FALSE(control("Send code")->isEnabled());
    QTest::keyClicks(email, "ada@example");
    EXPECT_FALSE(control("Send code")->isEnabled());
    QTest::keyClick(email, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return says("Fill in your name and a valid email."); }));
    email = page->findChild<QLineEdit*>("account.email");
    ASSERT_TRUE(QTest::qWaitFor([&] { return email && email->hasFocus(); }));
    QTest::keyClicks(email, ".org");
    ASSERT_TRUE(control("Send code")->isEnabled());
    click(control("Send code"));
    EXPECT_EQ(links, std::vector<std::string>{"ada@example.org"});
}

}  // namespace onboarding_window_test
}  // namespace
