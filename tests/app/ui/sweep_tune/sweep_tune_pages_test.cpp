// What the Sweep Tune window's pages show: the merge box, the other stages heard, the
// footer, the migration note and the page of a session a phone runs.
#include "tests/app/ui/sweep_tune/sweep_tune_window_fixture.h"
#include "app/desktop/appearance.h"

// Two overlapping peaks: the merge box names them, one row each with its gain, and after
// Preview merge offers the merged fix with its warning.
TEST_F(SweepTuneWindowTest, TheMergeBoxListsBothFixesAndWarnsBeforeMerging) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);
    ASSERT_NO_FATAL_FAILURE(markAt({800.0, 1000.0, 1250.0, 1100.0, 1300.0, 1600.0}));
    ASSERT_EQ(session().state()->draft->bells.size(), 2u);
    ASSERT_TRUE(until([&] { return shown("merge") != nullptr; })) << "the two peaks overlap";
    auto label = [&](const std::string& name) {
        auto* w = dynamic_cast<QLabel*>(shown(name.c_str()));
        return w ? w->text().toStdString() : std::string("(not shown)");
    };
    EXPECT_EQ(label("mergeTitle"), "These two fixes overlap");
    for (const SweepTuneBell& bell : session().state()->draft->bells) {
        ASSERT_TRUE(until([&] { return shown(("mergeFix-" + std::to_string(bell.id)).c_str()) != nullptr; }));
        EXPECT_EQ(label("mergeFix-" + std::to_string(bell.id)), "Peak at " + Format::hz(bell.frequency, false, QLocale()));
        auto* gain = dynamic_cast<ui::Readout*>(shown(("mergeGain-" + std::to_string(bell.id)).c_str()));
        ASSERT_TRUE(gain);
        EXPECT_EQ(gain->text().toStdString(), Format::db(bell.gain, true, QLocale()));
    }
    EXPECT_FALSE(shown("mergeCaveat")) << "no warning before a preview";
    EXPECT_FALSE(shown("acceptMerge"));
    ASSERT_TRUE(click("previewMerge"));
    ASSERT_TRUE(until([&] { return shown("acceptMerge") != nullptr; })) << flow().message().value_or("");
    ASSERT_TRUE(session().state()->merge);
    EXPECT_EQ(label("mergeText"), SweepTuneCopy::mergeInto(session().state()->merge->into));
    EXPECT_EQ(label("mergeCaveat"), "It won't sound identical.");
    EXPECT_TRUE(shown("keepBoth"));
    EXPECT_TRUE(dynamic_cast<ui::NoteBox*>(shown("merge"))) << "the merge box is drawn in the window's note box";
    // The result step offers the same box, in its note box, above the choices.
    ASSERT_TRUE(click("markNext"));
    // Once the mark step has faded out.
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result && !shown("markNext"); }));
    ASSERT_TRUE(until([&] { return shown("acceptMerge") != nullptr; })) << "no merge box on the result step";
    auto* box = dynamic_cast<ui::NoteBox*>(shown("merge"));
    ASSERT_TRUE(box);
    ASSERT_TRUE(until([&] { return shown("useAsCorrection") != nullptr; })) << "no choice under the box";
    EXPECT_LT(box->mapTo(window.get(), QPoint(0, 0)).y(), shown("useAsCorrection")->mapTo(window.get(), QPoint(0, 0)).y());
    EXPECT_EQ(label("mergeText"), SweepTuneCopy::mergeInto(session().state()->merge->into));
    ASSERT_TRUE(click("acceptMerge"));
    ASSERT_TRUE(until([&] { return session().state()->draft->bells.size() == 1; })) << flow().message().value_or("");
    EXPECT_TRUE(until([&] { return shown("merge") == nullptr; }));
}

// Both choices of the result step are as wide as the column they stand in, as are the
// page's other lines.
TEST_F(SweepTuneWindowTest, TheResultStepsChoicesSpanTheirColumn) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);
    ASSERT_NO_FATAL_FAILURE(markAt({800.0, 1000.0, 1250.0}));
    ASSERT_TRUE(click("markNext"));
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result && !shown("markNext"); }));
    ASSERT_TRUE(until([&] { return shown("useAsCorrection") && shown("saveOnly"); }));
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    const QRect column = at(shown("resultHeading"));
    for (const char* name : {"useAsCorrection", "saveOnly"}) {
        SCOPED_TRACE(name);
        auto* button = shown(name);
        EXPECT_NEAR(at(button).left(), column.left(), 2);
        EXPECT_NEAR(at(button).width(), column.width(), 2);
        EXPECT_GT(button->width(), button->sizeHint().width()) << "kept its natural width";
    }
}

// A stage that colours the tone is listed under "Also heard" with its switch; switching it
// off takes the row away.
TEST_F(SweepTuneWithLoudness, TheStartStepListsWhatElseIsHeardUnderAlsoHeard) {
    const auto& plugins = store->plugins.plugins().peek();
    ASSERT_TRUE(until([&] { return shown("stages") != nullptr; }))
        << "loudness compensation is on: "
        << (!plugins ? "no plugins" : !plugins->loudness ? "no loudness" : plugins->loudness->enabled.value_or(false) ? "on" : "off");
    auto* heard = dynamic_cast<QLabel*>(shown("alsoHeard"));
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text(), "Also heard");
    // The switch stands after its label, at the row's end.
    QWidget* stage = shown("stage-loudness");
    ASSERT_TRUE(stage);
    QTest::mouseClick(stage, Qt::LeftButton, {}, QPoint(stage->width() - 12, stage->height() / 2));
    EXPECT_TRUE(until([&] { return shown("stages") == nullptr; }));
    EXPECT_TRUE(until([&] { return store->plugins.plugins().peek() && !store->plugins.plugins().peek()->loudness->enabled.value_or(false); }))
        << "korveld turned it off";

    // Switched on again in the panel while the window is open: its switch comes back above
    // its caption, not over it, in the value column that every row shares.
    store->plugins.setToggle(&Plugins::loudness, "loudness", AnalyticsSetting::loudness, true);
    ASSERT_TRUE(until([&] { return shown("stage-loudness") != nullptr; }));
    QCoreApplication::processEvents();  // the new switch laid out
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    const QRect again = at(shown("stage-loudness"));
    int captions = 0;
    for (auto* label : shown("stages")->findChildren<QLabel*>())
        if (label->isVisible()) {
            ++captions;
            EXPECT_FALSE(at(label).intersects(again)) << label->text().toStdString() << " lies under the switch";
        }
    EXPECT_EQ(captions, 1);
    const int values = at(shown("kind")).left();
    EXPECT_EQ(at(shown("baseline")).left(), values);
    EXPECT_EQ(again.left(), values);
    EXPECT_EQ(at(shown("outputName")).left(), values);
    EXPECT_EQ(at(shown("alsoHeard")).left(), at(shown("kind")).left() - 110 - 12) << "the label column";
    // An output with a kind: its caption is secondary, not a call to pick one.
    auto* kindNote = dynamic_cast<QLabel*>(shown("kindNote"));
    ASSERT_TRUE(kindNote);
    EXPECT_EQ(kindNote->text(), "It sets how loud the tone may get.");
    EXPECT_EQ(kindNote->palette().color(QPalette::WindowText), ui::Theme::inkSecondary.color(ui::Appearances::of(window.get())));
}

// The footer is parted from the step by the window's hairline, a faint line in the light
// appearance (13 % of the primary ink over the window), not a dark frame line.
TEST_F(SweepTuneWindowTest, TheFooterIsPartedByAFaintHairline) {
    ui::Appearances::force(window.get(), ui::Appearance::light);
    QWidget* line = nullptr;
    ASSERT_TRUE(until([&] { return (line = shown("footerLine")) != nullptr; }));
    ASSERT_GE(line->height(), 1);
    // On the screen (ffmpeg's x11grab), a band 13 px tall around the line, across it.
    const QPoint start = line->mapToGlobal(QPoint(0, 0));
    const QRect band(start.x(), start.y() - 6, line->width(), 13);
    QImage seen;
    // The window drawn in the light appearance: its ground above the line is light.
    ASSERT_TRUE(until([&] {
        seen = korvel::app::testing::grabbedPixels(band);
        return !seen.isNull() && seen.pixelColor(band.width() / 2, 0).lightness() > 200;
    })) << "the screen does not show the window in its light appearance";
    // Every column holds one line one pixel thick, a little darker than the ground, and
    // nothing dark.
    int columns = 0;
    for (int x = 2; x < band.width() - 2; x += 7) {
        const QColor ground = seen.pixelColor(x, 0);
        std::vector<int> drawn;
        for (int y = 0; y < band.height(); ++y) {
            const int step = ground.lightness() - seen.pixelColor(x, y).lightness();
            EXPECT_LT(step, 60) << "a dark line at " << x << "," << y << ": " << seen.pixelColor(x, y).name().toStdString();
            if (step > 5) drawn.push_back(y);
        }
        EXPECT_EQ(drawn, std::vector<int>{6}) << "at x " << x << ": not one hairline where the line stands";
        ++columns;
    }
    EXPECT_GT(columns, 20);
}

// In the light appearance the window's texts are in its own ink, #15171E, and a secondary
// text in that ink at 62 % over the ground, as the screen shows them: the darkest pixel of
// a text is the ink laid over the window's ground at the text's opacity.
TEST_F(SweepTuneWindowTest, ItsTextsAreInTheWindowsInkAtTheirOpacity) {
    ui::Appearances::force(window.get(), ui::Appearance::light);
    const struct {
        const char* text;
        double opacity;
    } cases[] = {{"Find what bothers your ears", 1.0},
                 {"A quiet tone moves through the frequencies. You mark where it gets too loud or too soft.", 0.62}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QLabel* label = nullptr;
        ASSERT_TRUE(until([&] {
            for (QLabel* l : tuned->findChildren<QLabel*>())
                if (l->isVisible() && l->text() == c.text) label = l;
            return label != nullptr;
        }));
        const QRect drawn(label->mapToGlobal(label->contentsRect().topLeft()), label->contentsRect().size());
        QImage seen;
        QColor ground, darkest;
        // Once the screen shows the window light, the darkest pixel no longer moves.
        ASSERT_TRUE(until([&] {
            seen = korvel::app::testing::grabbedPixels(drawn);
            if (seen.isNull()) return false;
            ground = seen.pixelColor(seen.width() - 1, 0);
            if (ground.lightness() < 200) return false;
            QColor before = darkest;
            darkest = ground;
            for (int y = 0; y < seen.height(); ++y)
                for (int x = 0; x < seen.width(); ++x)
                    if (seen.pixelColor(x, y).lightness() < darkest.lightness()) darkest = seen.pixelColor(x, y);
            return darkest == before;
        })) << "the screen does not show the window in its light appearance";
        const QColor ink(0x15, 0x17, 0x1E);
        auto over = [&](int inkChannel, int groundChannel) {
            return static_cast<int>(std::lround(c.opacity * inkChannel + (1 - c.opacity) * groundChannel));
        };
        EXPECT_NEAR(darkest.red(), over(ink.red(), ground.red()), 6) << darkest.name().toStdString();
        EXPECT_NEAR(darkest.green(), over(ink.green(), ground.green()), 6) << darkest.name().toStdString();
        EXPECT_NEAR(darkest.blue(), over(ink.blue(), ground.blue()), 6) << darkest.name().toStdString();
    }
}

// Holds back every paint of a window and the widgets in it, counting them.
struct PaintsHeld : QObject {
    explicit PaintsHeld(QWidget* held) : window(held) { qApp->installEventFilter(this); }
    ~PaintsHeld() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != window && !window->isAncestorOf(widget)) return false;
        ++held;
        return true;
    }
    QWidget* window;
    int held = 0;
};

// A change of appearance while the window is open reaches every text as the change
// arrives, with every paint of the window held back: the heading takes the ink of the new
// appearance, the lead the secondary ink, the kind's caption (secondary once the output's
// kind is known) too. The change comes either way the application makes one: the
// appearance chosen in Settings, which also gives the standard widgets their palette, or
// one forced on the window.
TEST_F(SweepTuneWindowTest, ItsTextsTakeTheInkOfAnAppearanceChosenWhileItIsOpen) {
    auto labelled = [&](const char* text) -> QLabel* {
        for (QLabel* l : tuned->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text) return l;
        return nullptr;
    };
    QLabel *heading = nullptr, *lead = nullptr;
    auto* caption = tuned->findChild<QLabel*>("kindNote");
    ASSERT_TRUE(caption);
    ASSERT_TRUE(until([&] {
        heading = labelled("Find what bothers your ears");
        lead = labelled("A quiet tone moves through the frequencies. You mark where it gets too loud or too soft.");
        return heading && lead && caption->text() == "It sets how loud the tone may get.";
    }));
    const QPalette standard = QApplication::palette();
    struct Way {
        const char* what;
        std::function<void(ui::Appearance)> change;
    };
    const Way ways[] = {
        {"chosen in Settings",
         [](ui::Appearance a) {
             AppearanceSetting::qt(a == ui::Appearance::dark ? AppearanceSetting::Choice::dark
                                                             : AppearanceSetting::Choice::light);
         }},
        {"forced on the window", [&](ui::Appearance a) { ui::Appearances::force(window.get(), a); }},
    };
    auto ink = [](QLabel* l) { return l->palette().color(QPalette::WindowText).name(QColor::HexArgb).toStdString(); };
    for (const Way& way : ways) {
        for (const ui::Appearance appearance : {ui::Appearance::dark, ui::Appearance::light, ui::Appearance::dark}) {
            SCOPED_TRACE(std::string(way.what) + (appearance == ui::Appearance::dark ? ", dark" : ", light"));
            auto want = [&](const ui::Theme::Swatch& s) { return s.color(appearance).name(QColor::HexArgb).toStdString(); };
            PaintsHeld paints(window.get());
            way.change(appearance);
            EXPECT_TRUE(until([&] {
                return ink(heading) == want(ui::Theme::ink) && ink(lead) == want(ui::Theme::inkSecondary) &&
                       ink(caption) == want(ui::Theme::inkSecondary);
            })) << "heading " << ink(heading) << ", lead " << ink(lead) << ", caption " << ink(caption) << ", "
                << paints.held << " paints held back";
        }
        // Back to the desktop's, as the case found it.
        ui::Appearances::force(window.get(), std::nullopt);
        ui::Appearances::choose(std::nullopt);
        QApplication::setPalette(standard);
    }
}

// Each row's label stands level with the first line of its value, and the Also heard
// switches stand in one column: each begins where the pickers above begin and ends at the
// column's end, as the screen shows them.
void expectTheStartStepInLine(SweepTuneWindowTest& t) {
    ASSERT_TRUE(t.until([&] { return t.shown("stage-tone") != nullptr; })) << "the three stages are not listed";
    QWidget* window = t.tuned;
    ASSERT_TRUE(t.until([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents();  // the switches laid out
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    // The middle of a label's line of text, in the window.
    auto lineMiddle = [&](const QLabel* label) {
        return label->mapTo(window, QPoint(0, label->contentsRect().top())).y() + QFontMetricsF(label->font()).height() / 2;
    };
    auto middle = [&](QWidget* w) { return at(w).top() + at(w).height() / 2.0; };
    std::vector<QWidget*> switches;
    for (const char* name : {"stage-loudness", "stage-widener", "stage-tone"}) switches.push_back(t.shown(name));
    for (QWidget* w : switches) ASSERT_TRUE(w);
    const struct {
        const char* label;
        QWidget* value;
    } rows[] = {{"Kind", t.shown("kind")}, {"Start from", t.shown("baseline")}, {"Also heard", switches.front()}};
    std::vector<QLabel*> labels;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible()) labels.push_back(label);
    for (const auto& row : rows) {
        const auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == row.label; });
        ASSERT_NE(found, labels.end()) << row.label;
        EXPECT_NEAR(lineMiddle(*found), middle(row.value), 1.0)
            << "“" << row.label << "” is not level with its value";
    }
    const int column = at(t.shown("kind")).left(), end = at(t.shown("stages")).right();
    int below = 0;
    for (QWidget* w : switches) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(at(w).left(), column) << "the switch does not begin where the pickers begin";
        EXPECT_EQ(at(w).right(), end) << "the switch does not reach the column's end";
        EXPECT_GT(at(w).top(), below) << "the switches are not in their order, one under the other";
        below = at(w).top();
    }
    // On the screen: along each switch's middle line, the last pixel drawn before the
    // window's ground is its track's end, and the three ends are one.
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    const QImage screen = korvel::app::testing::grabbedPixels(QRect(origin, window->size()));
    ASSERT_FALSE(screen.isNull()) << "ffmpeg read no screen";
    const QColor ground = screen.pixelColor(at(t.shown("stages")).right() + 8, at(switches.front()).top());
    std::vector<int> ends;
    for (QWidget* w : switches) {
        const int y = static_cast<int>(middle(w));
        int last = -1;
        for (int x = column; x < screen.width(); ++x) {
            const QColor c = screen.pixelColor(x, y);
            if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 24)
                last = x;
        }
        ends.push_back(last);
    }
    EXPECT_EQ(ends[0], ends[1]);
    EXPECT_EQ(ends[1], ends[2]);
    EXPECT_GE(ends[0], end - 8) << "the tracks end short of the column";
}

TEST_F(SweepTuneWithThreeStages, TheAlsoHeardSwitchesStandInLineWithTheRowsAbove) { expectTheStartStepInLine(*this); }

// The same on a 1366 x 768 screen under a window manager, in a program of its own.
struct SweepTuneWithThreeStagesOnASmallScreen : SweepTuneWithThreeStages {
    SweepTuneWithThreeStagesOnASmallScreen() { managed = true; }
};

TEST_F(SweepTuneWithThreeStagesOnASmallScreen, TheAlsoHeardSwitchesStandInLineWithTheRowsAbove) {
    if (!std::getenv("KORVEL_TEST_SCREEN")) {
        ::setenv("KORVEL_TEST_SCREEN", "1366x768x24", 1);
        korvel::testing::ranInAFreshProcess();
        ::unsetenv("KORVEL_TEST_SCREEN");
        return;
    }
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
    expectTheStartStepInLine(*this);
}

// An AutoEq correction playing as the taste, on an output with no correction: the start
// step's note box says so and offers it as the output's correction; taken, korveld has it
// as the correction and the note goes.
TEST_F(SweepTuneOverAnAutoEqTaste, TheMigrationNoteOffersTheTasteAsTheOutputsCorrectionUntilItIsOne) {
    ASSERT_TRUE(until([&] { return shown("migration") != nullptr; })) << "no note for the AutoEq taste";
    EXPECT_TRUE(dynamic_cast<ui::NoteBox*>(shown("migration"))) << "the note is not in the window's note box";
    auto* text = dynamic_cast<QLabel*>(shown("migrationText"));
    ASSERT_TRUE(text);
    QTextDocument read;
    read.setHtml(text->text());
    EXPECT_EQ(read.toPlainText().toStdString(), "“HD 650 (AutoEq)” is an AutoEq correction playing as your taste.");
    auto* migrate = dynamic_cast<ui::ActionButton*>(shown("migrate"));
    ASSERT_TRUE(migrate);
    EXPECT_EQ(migrate->text().toStdString(), "Use as correction for Speakers");
    // The whole note and its button lie in the window, under the choices.
    auto at = [&](QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); };
    EXPECT_TRUE(window->rect().contains(at(shown("migration"))));
    EXPECT_TRUE(at(shown("migration")).contains(at(migrate)));
    EXPECT_GT(at(shown("migration")).top(), at(shown("baselineNote")).bottom());
    ASSERT_TRUE(click("migrate"));
    EXPECT_TRUE(until([&] {
        const auto& out = store->sound.output().peek();
        return out && out->correction == "mine";
    })) << "korveld did not take it as the correction";
    EXPECT_TRUE(until([&] { return shown("migration") == nullptr; })) << "the note stays once it is the correction";
}

// A paired phone on korveld's remote listener (a test client with the phone's cookie).
struct SweepTuneRunByAPhone : SweepTuneWindowTest {
    SweepTuneRunByAPhone() { remote = true; }
    std::uint16_t remotePort = 0;
    std::string cookie;

    std::optional<kt::HttpResponse> computer(const std::string& method, const std::string& target, const std::string& body) {
        kt::HttpConnection http(daemon->port());
        return http.exchange(method, target, {{"Content-Type", "application/json"}}, body);
    }
    std::optional<kt::HttpResponse> fromPhone(const std::string& method, const std::string& target, const std::string& body) {
        kt::HttpConnection http(remotePort);
        const std::string host = "127.0.0.1:" + std::to_string(remotePort);
        return http.exchange(method, target,
                             {{"Host", host}, {"Cookie", cookie}, {"Origin", "http://" + host}, {"Content-Type", "application/json"}},
                             body);
    }
    void pair() {
        auto on = computer("POST", "/remote", R"({"enabled": true})");
        ASSERT_TRUE(on && on->status == 200);
        remotePort = korvel::json::parse(on->body)["port"].get<std::uint16_t>();
        auto opened = computer("POST", "/remote/pairing/open", "{}");
        ASSERT_TRUE(opened && opened->status == 200);
        const std::string code = korvel::json::parse(opened->body)["code"].get<std::string>();
        const std::string host = "127.0.0.1:" + std::to_string(remotePort);
        kt::HttpConnection pairing(remotePort);
        auto paired = pairing.exchange("POST", "/pair",
                                       {{"Host", host},
                                        {"Origin", "http://" + host},
                                        {"Content-Type", "application/json"},
                                        {"User-Agent", "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)"}},
                                       R"({"code": ")" + code + R"("})");
        ASSERT_TRUE(paired && paired->status == 200) << (paired ? paired->body : "no answer");
        const std::string setCookie = paired->header("Set-Cookie");
        cookie = setCookie.substr(0, setCookie.find(';'));
    }
    // The phone opens a session on the speakers; the window shows its page. Returns the reply.
    korvel::json::Value phoneOpens() {
        std::optional<kt::HttpResponse> opened;
        // Start-up may still be writing the store: the phone asks again on the revision it reads.
        EXPECT_TRUE(until([&] {
            const auto read = fromPhone("GET", "/state", "");
            const std::string revision = read ? read->header("Korvel-Revision") : "";
            if (revision.empty()) return false;
            const std::string body =
                R"({"device": "speakers", "baseline": "current", "nonce": "0123456789abcdef", "expected_revision": )" + revision + "}";
            opened = fromPhone("POST", "/sweep-tune/session", body);
            return opened && opened->status == 200;
        })) << (opened ? opened->body : "no answer");
        EXPECT_TRUE(until([&] { return shown("phoneRunning") != nullptr; })) << "the window does not show the phone's page";
        return opened ? korvel::json::parse(opened->body) : korvel::json::Value();
    }
    QRect at(QWidget* w) { return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()); }
};

// The phone opens the session: the window gives its place to the phone-owned page, whose
// note box says in two lines who plays and who only controls.
TEST_F(SweepTuneRunByAPhone, ThePhoneOwnedPageSaysWhoPlaysTheToneAndWhoOnlyControlsIt) {
    ASSERT_NO_FATAL_FAILURE(pair());
    ASSERT_FALSE(phoneOpens().is_null());
    const auto state = korvel::json::parse(computer("GET", "/sweep-tune", "")->body);
    ASSERT_TRUE(state["owner"].is_object()) << "korveld names no phone as the owner";
    const std::string phone = state["owner"]["name"].get<std::string>();
    ASSERT_TRUE(until([&] { return shown("phoneRunning") != nullptr; })) << "the window does not show the phone's page";
    EXPECT_EQ(dynamic_cast<QLabel*>(shown("phoneRunning"))->text().toStdString(), phone + " is running Sweep Tune");
    auto* box = dynamic_cast<ui::NoteBox*>(shown("phoneNote"));
    ASSERT_TRUE(box) << "the two lines are not in the window's note box";
    auto* plays = dynamic_cast<QLabel*>(shown("phonePlays"));
    ASSERT_TRUE(plays);
    EXPECT_EQ(plays->text().toStdString(), "The computer plays the tone.");
    EXPECT_GE(plays->font().weight(), QFont::DemiBold) << "the first line is not bold";
    // In the window's primary ink, as its heading, not the secondary ink of the line under it.
    EXPECT_EQ(plays->palette().color(QPalette::WindowText), shown("phoneRunning")->palette().color(QPalette::WindowText));
    EXPECT_NE(plays->palette().color(QPalette::WindowText), ui::Theme::inkSecondary.color(ui::Appearances::of(window.get())));
    QTextDocument read;
    read.setHtml(box->label()->text());
    EXPECT_EQ(read.toPlainText().toStdString(), "The phone only controls it. It makes no sound and uses no microphone.");
    // Both lines in the box, one above the other, the box whole inside the window.
    EXPECT_TRUE(at(box).contains(at(plays)));
    EXPECT_TRUE(at(box).contains(at(box->label())));
    EXPECT_LE(at(plays).bottom(), at(box->label()).top());
    EXPECT_GE(box->label()->height(), box->label()->heightForWidth(box->label()->width())) << "the second line is cut";
    EXPECT_TRUE(window->rect().contains(at(box)));
    EXPECT_GT(at(box).top(), at(shown("phoneRunning")).bottom());
}

// The phone marks a cut where the ear needs its gain: the page shows the advice under the
// fixes. Approved from this computer, the page names the level in a row of its own and
// offers the level again before "Confirm again"; Stop takes all the row leaves.
TEST_F(SweepTuneRunByAPhone, ThePhoneOwnedPageAdvisesAndShowsTheApprovedLevelInARow) {
    ASSERT_NO_FATAL_FAILURE(pair());
    const korvel::json::Value opened = phoneOpens();
    ASSERT_FALSE(opened.is_null());
    auto* stop = shown("stopTheTone");
    auto* end = shown("endSession");
    ASSERT_TRUE(stop && end);
    // The row is the body's column: as wide as the line above it.
    const QRect column = at(shown("phoneNote"));
    EXPECT_NEAR(at(end).right() - at(stop).left(), column.width() - 1, 2) << "the row is not as wide as its column";
    EXPECT_NEAR(at(stop).left(), column.left(), 2);
    EXPECT_NEAR(at(end).right(), column.right(), 2);
    EXPECT_GT(stop->width(), 2 * stop->sizeHint().width()) << "Stop keeps its natural width";
    EXPECT_FALSE(shown("phoneAdvice")) << "advice before any fix";

    // Where the peak starts, where it is loudest and where it ends; then the fix made deeper.
    std::optional<kt::HttpResponse> marked;
    korvel::json::Value revision = opened["draft_revision"];
    int sequence = 0;
    auto draft = [&](korvel::json::Value command) {
        marked = fromPhone("POST", "/sweep-tune/draft",
                           korvel::json::write(korvel::json::Value{{"device", "speakers"},
                                                                   {"session", opened["session"]},
                                                                   {"sequence", ++sequence},
                                                                   {"draft_revision", revision},
                                                                   {"command", std::move(command)}}));
        if (marked && marked->status == 200) revision = korvel::json::parse(marked->body)["draft_revision"];
        return marked && marked->status == 200;
    };
    for (const auto& [point, hz] : std::vector<std::pair<std::string, double>>{{"start", 2500}, {"top", 3000}, {"end", 3600}})
        ASSERT_TRUE(draft({{"op", "mark"}, {"kind", "peak"}, {"point", point}, {"hz", hz}})) << (marked ? marked->body : "no answer");
    const auto bell = korvel::json::parse(marked->body)["draft"]["bells"][0]["id"];
    ASSERT_TRUE(draft({{"op", "edit"}, {"bell", bell}, {"gain", -6}})) << (marked ? marked->body : "no answer");
    ASSERT_TRUE(until([&] { return shown("phoneAdvice") != nullptr; }))
        << "no advice on a 6 dB cut at 3 kHz; korveld says " << marked->body;
    auto* advice = shown("phoneAdvice");
    auto* message = advice->findChild<ui::SeverityLabel*>("adviceMessage");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text().toStdString(), SweepTuneAdvice::earGain().message);
    EXPECT_GT(at(advice).top(), at(shown("fixSummary")).bottom()) << "the advice is not under the fixes";
    EXPECT_LT(at(advice).bottom(), at(shown("stopTheTone")).top()) << "the advice is not above Stop";

    EXPECT_FALSE(shown("approvedLevelRow")) << "a level row before approval";
    ASSERT_TRUE(click("confirmFor"));
    ASSERT_TRUE(click("questionConfirm"));
    ASSERT_TRUE(until([&] { return shown("approvedLevelRow") != nullptr; })) << flow().message().value_or("");
    auto* row = shown("approvedLevelRow");
    auto* value = dynamic_cast<QLabel*>(shown("approvedLevel"));
    ASSERT_TRUE(value);
    QLabel* name = nullptr;
    for (auto* label : row->findChildren<QLabel*>())
        if (label->text() == "Level you approved") name = label;
    ASSERT_TRUE(name) << "the row has no name";
    const double approved = *session().state()->approvedDb;
    EXPECT_EQ(value->text().toStdString(),
              SweepTuneCopy::dbfsValue(SweepTuneCopy::dbfs(approved, session().state()->kind)));
    // The name at the row's start, the value at its end, apart, on one line.
    EXPECT_NEAR(at(name).left(), column.left(), 2);
    EXPECT_NEAR(at(value).right(), column.right(), 2);
    EXPECT_GT(at(value).left() - at(name).right(), 20);
    EXPECT_EQ(at(name).center().y() / 4, at(value).center().y() / 4);
    EXPECT_GE(value->font().weight(), QFont::DemiBold);
    EXPECT_TRUE(QFontInfo(value->font()).fixedPitch()) << "the value is not in even digits";
    // No tone plays yet: the level can be chosen again, above "Confirm again".
    ASSERT_TRUE(until([&] { return shown("levelAgain") && shown("confirmAgain"); }));
    EXPECT_GT(at(shown("levelAgain")).top(), at(row).bottom());
    EXPECT_LT(at(shown("levelAgain")).bottom(), at(shown("confirmAgain")).top());
}
