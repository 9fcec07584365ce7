// The Sweep Tune window's walk from the start step to a saved preset, the frequency
// held to the tones the output takes, and the ways the session ends.
#include "tests/app/ui/sweep_tune/sweep_tune_window_fixture.h"

// The frequency slider stops at the highest tone the output takes, and its top is a tone
// korveld plays there (20 kHz would be refused).
TEST_F(SweepTuneAt32k, TheFrequencySliderStopsAtTheHighestToneTheOutputTakes) {
    startAndApprove(-48);
    ASSERT_TRUE(session().state()->maxHz);
    EXPECT_EQ(*session().state()->maxHz, 14400);
    ASSERT_TRUE(until([&] { return shown("frequency") != nullptr; }));
    auto* slider = dynamic_cast<ui::DetentSlider*>(shown("frequency"));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->options().upper, 14400);
    pickSegment("toneMode", 1);  // Hold
    // A click at the slider's right end aims it at its top.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 1, slider->height() / 2));
    ASSERT_TRUE(until([&] { return std::fabs(frequency() - 14400) < 1; })) << frequency();
    EXPECT_LE(frequency(), 14400);
    ASSERT_TRUE(click("play"));
    ASSERT_TRUE(until([&] { return tonePlays() && std::fabs(session().state()->tone->frequencyHz - 14400) < 1; }))
        << flow().message().value_or("");
    EXPECT_FALSE(flow().message().has_value()) << *flow().message();
}

// Counts the times a field of that name was disabled.
struct FieldDisabled : QObject {
    QString name;
    int count = 0;
    explicit FieldDisabled(QString n) : name(std::move(n)) { qApp->installEventFilter(this); }
    ~FieldDisabled() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::EnabledChange && o->objectName() == name && o->isWidgetType() &&
            !static_cast<QWidget*>(o)->isEnabled())
            ++count;
        return false;
    }
};

// A fix's typed "Where" is held within the tones the output takes: above the top it is
// sent as the top, below 20 Hz as 20 Hz, and korveld takes both without a word. While an
// edit is in flight the field takes no typing: korveld's new state can come before the
// edit's own answer, and an edit typed then would find the session busy and go unsent.
TEST_F(SweepTuneAt32k, AFixsTypedWhereIsHeldWithinTheTonesTheOutputTakes) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);  // Hold
    for (double hz : {800.0, 1000.0, 1250.0}) {
        setFrequency(hz);
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
    }
    ASSERT_EQ(session().state()->draft->bells.size(), 1u);
    const std::int64_t id = session().state()->draft->bells[0].id;
    const std::string edit = "edit-" + std::to_string(id);
    ASSERT_TRUE(click(edit.c_str()));
    struct Case {
        const char* typed;
        double sent;
    };
    for (const Case& c : {Case{"18000", 14400}, Case{"5", 20}, Case{"3000", 3000}}) {
        ASSERT_TRUE(until([&] { return shown("where") && shown("where")->isEnabled(); })) << c.typed;
        auto* where = dynamic_cast<QLineEdit*>(shown("where"));
        ASSERT_TRUE(where);
        where->setFocus();
        where->selectAll();
        QTest::keyClicks(where, c.typed);
        FieldDisabled waited("where");
        QTest::keyClick(where, Qt::Key_Return);
        EXPECT_TRUE(until([&] { return session().state()->draft->bells[0].frequency == c.sent; }))
            << c.typed << " → " << session().state()->draft->bells[0].frequency << " " << flow().message().value_or("");
        EXPECT_GT(waited.count, 0) << c.typed << ": the field took typing while its edit was in flight";
        EXPECT_FALSE(flow().message().has_value()) << c.typed << ": " << *flow().message();
    }
}

TEST_F(SweepTuneWindowTest, AMarkedDipIsDraftedHeardLiftedAndSavedAsAPreset) {
    startAndApprove(-48);  // -60 dBFS: the tone starts there and sounds at its level at once
    pickSegment("toneMode", 1);  // Hold
    ASSERT_EQ(flow().toneMode(), SweepTuneToneMode::manual);
    setFrequency(1000);
    ASSERT_TRUE(press("Play"));
    hold(1000);
    hold(250);

    // The status says "Nothing marked yet." while nothing is: never beside a mark or a fix.
    auto status = [&] {
        auto* label = dynamic_cast<QLabel*>(shown("progress"));
        return label ? label->text() : QString("(hidden)");
    };
    EXPECT_TRUE(until([&] { return status() == "Nothing marked yet."; })) << status().toStdString();

    // 1 kHz sounds too quiet next to 250 Hz: a dip from 800 Hz, quietest at 1 kHz, to 1.25 kHz.
    pickSegment("markKind", 1);
    for (const auto& [hz, label] : {std::pair{800.0, "Mark where it starts"}, {1000.0, "Mark where it's quietest"},
                                    {1250.0, "Mark where it ends"}}) {
        setFrequency(hz);
        EXPECT_EQ(session().marker().markLabel(), label);
        // The button is as wide as its title asks, the title whole, inside the window.
        auto* mark = dynamic_cast<ui::ActionButton*>(shown("mark"));
        ASSERT_TRUE(mark);
        QCoreApplication::processEvents();
        EXPECT_EQ(mark->text(), label);
        EXPECT_GE(mark->width(), std::ceil(mark->frameSize().width())) << label;
        EXPECT_TRUE(window->rect().contains(QRect(mark->mapTo(window.get(), QPoint(0, 0)), mark->size()))) << label;
        const std::int64_t revision = session().state()->draftRevision;
        ASSERT_TRUE(click("mark"));
        ASSERT_TRUE(until([&] { return session().state()->draftRevision > revision; })) << flow().message().value_or("");
        EXPECT_TRUE(until([&] { return !status().contains("Nothing"); })) << hz << " Hz marked: " << status().toStdString();
    }
    const auto& bells = session().state()->draft->bells;
    ASSERT_EQ(bells.size(), 1u);
    EXPECT_TRUE(until([&] { return status() == "(hidden)"; })) << "above the fix: " << status().toStdString();
    EXPECT_TRUE(shown("undo"));
    EXPECT_EQ(bells[0].kind, SweepTuneKind::dip);
    const double lift = bells[0].gain;
    EXPECT_GT(lift, 0.0);
    const std::string row = "fix-" + std::to_string(bells[0].id);
    EXPECT_TRUE(until([&] { return shown(row.c_str()) != nullptr; })) << "the fix is listed";
    ASSERT_TRUE(until([&] { return !tonePlays(); })) << "a new fix stops the tone";

    // Play again once the window offers it: until the mark's own request has ended the
    // button may still show the tone's Stop, enabled, and a click then is no Play.
    setFrequency(1000);
    ASSERT_TRUE(press("Play"));
    hold(1000);
    hold(250);
    ASSERT_TRUE(press("Stop"));
    ASSERT_TRUE(until([&] { return !tonePlays(); }));

    ASSERT_TRUE(click("markNext"));
    ASSERT_TRUE(until([&] { return flow().step() == SweepTuneStep::result; }));
    // Step 4 is as tall as its own content, not the taller mark step's: below its last line
    // only the body's 20-px inset before the footer.
    auto roomBelow = [&](const char* last) {
        QWidget* above = shown(last);
        QWidget* line = shown("footerLine");
        if (!above || !line) return -1;
        return line->mapTo(window.get(), QPoint(0, 0)).y() - above->mapTo(window.get(), QPoint(0, above->height())).y();
    };
    EXPECT_TRUE(until([&] { const int room = roomBelow("saveOnly"); return room >= 0 && room <= 24; }))
        << roomBelow("saveOnly") << " px under Save as preset only";
    ASSERT_TRUE(click("saveOnly"));
    ASSERT_TRUE(until([&] { return flow().outcome() == SweepTuneFlow::Outcome::saved; })) << flow().message().value_or("");
    EXPECT_TRUE(until([&] { const int room = roomBelow("useSaved"); return room >= 0 && room <= 24; }))
        << roomBelow("useSaved") << " px under the saved state's use button";
    const std::string preset = session().saved()->preset;
    EXPECT_EQ(session().saved()->name.rfind("Sweep Tune - Speakers - ", 0), 0u) << session().saved()->name;
    ASSERT_TRUE(until([&] {
        for (const Preset& p : store->presetsSource()->presets())
            if (p.id == preset) return true;
        return false;
    }));
    EXPECT_EQ(session().state()->status, SweepTuneState::Status::idle);

    window->hide();
    // Hiding the window stops the tone and ends the session; once the store hears so from
    // korveld, the recording holds all it played.
    ASSERT_TRUE(until([&] { return !tonePlays() && !session().active(); }));
    ASSERT_TRUE(daemon->stop());
    const auto recording = recordedLeft(dir.path() / "played.wav");
    const std::vector<double> at1k = levels(recording, 1000), at250 = levels(recording, 250);
    std::size_t end = 0;
    const double before1k = steady(at1k, 0, &end);
    const double before250 = steady(at250, end, &end);
    const double after1k = steady(at1k, end, &end);
    const double after250 = steady(at250, end, &end);
    ASSERT_FALSE(std::isnan(before1k + before250 + after1k + after250)) << "a tone was never heard steady";
    EXPECT_NEAR(before1k, -60.0, 0.5) << "the approved level, 48 dB below the -12 dBFS ceiling";
    EXPECT_NEAR(before1k, before250, 0.2) << "without the fix both sound alike";
    EXPECT_NEAR((after1k - after250) - (before1k - before250), lift, 0.5) << "the drafted lift is heard";
}

// korveld, held up while the level is lowered, answers too late: the window says so under
// the level's buttons, and the question then asked still leaves the limit's note whole on
// a laptop's 800 rows (the window takes the height its content asks for).
TEST_F(SweepTuneWindowTest, AfterALateAnswerTheLimitNoteStaysWholeUnderTheQuestion) {
    beforeLowering = [&] {
        ::kill(daemon->pid(), SIGSTOP);
        ASSERT_TRUE(click("quieter"));
        const bool told = until([&] { return flow().message().has_value(); });
        ::kill(daemon->pid(), SIGCONT);
        ASSERT_TRUE(told) << "the late answer is not told";
        ASSERT_TRUE(until([&] { return !session().working(); }));
    };
    startAndApprove(-48);
}

TEST_F(SweepTuneWindowTest, HidingTheWindowStopsTheToneAndEndsTheSession) {
    startAndApprove(-48);
    pickSegment("toneMode", 1);
    setFrequency(1000);
    ASSERT_TRUE(click("play"));
    hold(1000);
    window->hide();
    EXPECT_FALSE(session().eligible());
    ASSERT_TRUE(until([&] { return !tonePlays() && !session().active(); }));
    // Long enough for several renewals the window no longer sends.
    ASSERT_TRUE(heardFor(1.5));
    ASSERT_TRUE(daemon->stop());
    const std::vector<double> at1k = levels(recordedLeft(dir.path() / "played.wav"), 1000);
    std::size_t end = 0;
    ASSERT_FALSE(std::isnan(steady(at1k, 0, &end))) << "the tone was heard before";
    ASSERT_GT(at1k.size(), end + 12);
    for (std::size_t w = at1k.size() - 10; w < at1k.size(); ++w) EXPECT_LT(at1k[w], -90.0) << "window " << w;
}

TEST_F(SweepTuneWindowTest, SpaceStopsTheToneAndCancelEndsTheSession) {
    startAndApprove(-48);
    ASSERT_TRUE(click("play"));  // a sweep
    ASSERT_TRUE(until([&] { return tonePlays(); }));
    EXPECT_TRUE(session().isSweeping());
    EXPECT_TRUE(until([&] { return shown("frequency") && !shown("frequency")->isEnabled(); }))
        << "the sweep moves the frequency itself";
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(until([&] { return !tonePlays(); }));
    ASSERT_TRUE(click("markCancel"));
    ASSERT_TRUE(until([&] { return !window->isVisible() && !session().active(); }));
}

TEST_F(SweepTuneWindowTest, TheSettingsSoundTabOpensSweepTuneOverItself) {
    window.reset();  // the status menu's window goes, and its session with it
    ASSERT_TRUE(until([&] { return !store->measurements.sweepTuneSource().session()->active(); }));
    auto defaults = std::make_shared<MemoryDefaults>();
    settings::SettingsWindow settings(store->settingsSource(), SettingsTab::sound, defaults, main);
    settings.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings, 30000));
    ASSERT_TRUE(click("sound.sweepTune", &settings));
    QWidget* sheet = nullptr;
    ASSERT_TRUE(until([&] { return (sheet = shown("sweepTune", &settings)) != nullptr; }));
    EXPECT_TRUE(sheet->isWindow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &settings);
    // It tunes this output: Next starts korveld's session (again while start-up still
    // writes the store).
    SweepTuneView& tuning = *store->measurements.sweepTuneSource().session();
    for (int attempt = 0; attempt < 10 && !tuning.active(); ++attempt) {
        ASSERT_TRUE(click("next", sheet));
        until([&] { return tuning.active(); }, 2000);
    }
    ASSERT_TRUE(tuning.active());
    // A second press brings the same sheet forward.
    ASSERT_TRUE(click("sound.sweepTune", &settings));
    int sheets = 0;
    for (QWidget* w : settings.findChildren<QWidget*>("sweepTune")) sheets += w->isVisible() ? 1 : 0;
    EXPECT_EQ(sheets, 1);
    // Closing the settings window takes the sheet with it, and the session ends.
    settings.close();
    ASSERT_TRUE(until([&] { return !tuning.active(); }));
    EXPECT_FALSE(shown("sweepTune", &settings));
}
