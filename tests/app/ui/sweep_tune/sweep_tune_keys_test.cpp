// The Sweep Tune window from the keyboard: Return, Escape and the focus after each mark.
#include "tests/app/ui/sweep_tune/sweep_tune_window_fixture.h"

// Return presses each step's default button: Next on the start step, Confirm level (which
// asks the tone question) on the level step, Mark on the mark step, and the use button on
// the result step; while the question is open Return answers nothing.
TEST_F(SweepTuneWindowTest, ReturnPressesEachStepsDefaultButton) {
    auto pressReturn = [&] { QTest::keyClick(window.get(), Qt::Key_Return); };
    window->activateWindow();
    window->setFocus();
    for (int attempt = 0; attempt < 10 && !session().active(); ++attempt) {
        ASSERT_TRUE(until([&] { return shown("next") && shown("next")->isEnabled(); }));
        const std::optional<std::int64_t> seen = knownRevision();
        pressReturn();
        until([&] { return session().active() || flow().message().has_value(); });
        if (!session().active()) newerRevision(seen);
    }
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::level; })) << flow().message().value_or("");
    ASSERT_TRUE(until([&] { return shown("confirmLevel") && shown("confirmLevel")->isEnabled(); }));
    pressReturn();
    ASSERT_TRUE(until([&] { return shown("question") != nullptr; })) << "Confirm level asks first";
    pressReturn();
    // An answer closes the question as its key is handled: what the key left queued runs
    // first.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown("question")) << "Return does not answer the question";
    EXPECT_EQ(flow().step(), SweepTuneStep::level);
    ASSERT_TRUE(click("questionConfirm"));
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::mark; })) << flow().message().value_or("");
    pickSegment("toneMode", 1);  // Hold
    setFrequency(1000);
    window->setFocus();
    ASSERT_TRUE(until([&] { return shown("mark") && shown("mark")->isEnabled(); }));
    pressReturn();
    ASSERT_TRUE(until([&] { return session().state()->draft && session().state()->draft->pending.has_value(); }))
        << "Return marks where it starts " << flow().message().value_or("");
    // Where it is loudest and where it ends: the fix is drafted.
    for (double hz : {1250.0, 1600.0}) {
        setFrequency(hz);
        const std::int64_t revision = session().state()->draftRevision;
        window->setFocus();
        ASSERT_TRUE(until([&] { return shown("mark") && shown("mark")->isEnabled(); }));
        pressReturn();
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    ASSERT_TRUE(click("markNext"));
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result; }));
    window->setFocus();
    ASSERT_TRUE(until([&] { return shown("useAsCorrection") && shown("useAsCorrection")->isEnabled(); }));
    pressReturn();
    // The use button saves the preset first, then makes it the output's correction.
    ASSERT_TRUE(until([&] { return session().saved().has_value(); }))
        << flow().message().value_or("") << " working " << session().working().has_value();
    EXPECT_TRUE(until([&] { return flow().outcome() == SweepTuneFlow::Outcome::used; }))
        << flow().message().value_or("") << " outcome " << (flow().outcome() ? static_cast<int>(*flow().outcome()) : -1);
}

// Escape in the fix editor drops what was typed: the field shows the fix's number again,
// rounded as fields show it, and leaving the field afterwards sends nothing, not even that
// rounded number. What korveld holds is read after a gain step sent behind it.
TEST_F(SweepTuneWindowTest, EscapeInTheFixEditorKeepsTheFixsValue) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);
    ASSERT_NO_FATAL_FAILURE(markAt({800.0, 1000.0, 1250.0}));
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    const std::int64_t id = session().state()->draft->bells[0].id;
    const std::string edit = "edit-" + std::to_string(id);
    ASSERT_TRUE(click(edit.c_str()));
    auto bell = [&] { return session().state()->draft->bells[0]; };
    auto field = [&](const char* name) {
        until([&] { return shown(name) && shown(name)->isEnabled(); });
        return dynamic_cast<QLineEdit*>(shown(name));
    };
    struct Case {
        const char* field;
        const char* held;   // typed and sent with Return first
        QString shows;      // what the field shows for it
        double (*of)(const SweepTuneBell&);
    };
    const Case cases[] = {
        {"where", "3509.88", "3510", [](const SweepTuneBell& b) { return b.frequency; }},
        {"width", "1.0191", "1.02", [](const SweepTuneBell& b) { return b.q; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        QLineEdit* f = field(c.field);
        ASSERT_TRUE(f);
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, c.held);
        QTest::keyClick(f, Qt::Key_Return);
        ASSERT_TRUE(until([&] { return c.of(bell()) == std::stod(c.held); })) << c.of(bell());
        f = field(c.field);
        ASSERT_TRUE(until([&] { return f->text() == c.shows; })) << f->text().toStdString();
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, "2000");
        EXPECT_EQ(f->text(), "2000");
        QTest::keyClick(f, Qt::Key_Escape);
        EXPECT_EQ(f->text(), c.shows);
        EXPECT_TRUE(session().active()) << "Escape in a field with typing ends nothing";
        const std::int64_t revision = session().state()->draftRevision;
        // Tab leaves the field; a gain step goes out behind whatever leaving it sent.
        QTest::keyClick(f, Qt::Key_Tab);
        EXPECT_FALSE(f->hasFocus());
        const double gain = bell().gain;
        ASSERT_TRUE(click("raiseGain"));
        ASSERT_TRUE(until([&] { return bell().gain != gain; })) << flow().message().value_or("");
        EXPECT_EQ(session().state()->draftRevision, revision + 1) << "leaving the field sent an edit";
        EXPECT_EQ(c.of(bell()), std::stod(c.held));
    }
}

// The focus after each step of marking: a button that waits for its request hands its
// focus to nothing else, so after the end mark a Space still only stops the tone, and the
// session, its fix and the window stay. The Mark button keeps its place between marks.
TEST_F(SweepTuneWindowTest, AfterEachMarkTheFocusComesBackToMarkAndSpaceEndsNothing) {
    const char* destructive[] = {"cancel", "levelCancel", "questionCancel", "markCancel", "remove", "undo", "markBack"};
    auto onDestructive = [&] {
        QWidget* f = window->focusWidget();
        for (const char* name : destructive)
            if (f && f->objectName() == name) return true;
        return false;
    };
    // Next, Confirm level and the question's answer, each clicked: each step comes with the
    // focus nowhere near a Cancel.
    startAndApprove(-48);
    EXPECT_FALSE(onDestructive()) << "the focus went to " << window->focusWidget()->objectName().toStdString();
    pickSegment("toneMode", 1);  // Hold
    std::optional<QRect> place;
    for (double hz : {800.0, 1000.0, 1250.0}) {
        SCOPED_TRACE(hz);
        setFrequency(hz);
        if (!tonePlays()) {
            ASSERT_TRUE(click("play"));
        }
        ASSERT_TRUE(until([&] { return tonePlays(); })) << flow().message().value_or("");
        QWidget* mark = shown("mark");
        ASSERT_TRUE(mark);
        ASSERT_TRUE(until([&] { return !window->steps().moving(); })) << "the step still slides in";
        const QRect at(mark->mapTo(window.get(), QPoint(0, 0)), mark->size());
        if (place) {
            EXPECT_EQ(at, *place) << "the Mark button moved";
        }
        place = at;
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        bool strayed = false;
        ASSERT_TRUE(until([&] {
            strayed = strayed || onDestructive();
            return session().state()->draftRevision > revision && !session().working();
        })) << flow().message().value_or("");
        EXPECT_FALSE(strayed) << "the focus went to " << window->focusWidget()->objectName().toStdString();
        EXPECT_TRUE(until([&] { return window->focusWidget() == shown("mark"); }))
            << "the focus is on " << (window->focusWidget() ? window->focusWidget()->objectName().toStdString() : "nothing");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    // Space, where the focus is: at most a stop. Play then still plays in the same session.
    QTest::keyClick(window->focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(press("Play")) << "the window went";
    ASSERT_TRUE(until([&] { return tonePlays(); })) << flow().message().value_or("");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(session().active());
    EXPECT_EQ(session().state()->draft->bells.size(), 1u) << "the fix is kept";
    kt::HttpConnection http(daemon->port());
    auto reply = http.exchange("GET", "/sweep-tune");
    ASSERT_TRUE(reply && reply->status == 200);
    EXPECT_EQ(korvel::json::parse(reply->body)["status"].get<std::string>(), "active") << reply->body;
}
