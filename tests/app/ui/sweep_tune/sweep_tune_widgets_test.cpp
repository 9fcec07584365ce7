// The Sweep Tune window's widgets on their own: the steps' motion, the advice notes and
// the strip that draws the tone.
#include "tests/app/ui/sweep_tune/sweep_tune_window_fixture.h"

TEST(SweepTuneSteps, TheStepGoingFadesThenTheStepComingFadesInSlidingDown) {
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        ui::ControlEnvironment::setReduceMotion(reduced);
        QStackedWidget pages;
        pages.resize(200, 120);
        auto* first = new QLabel("first");
        auto* second = new QLabel("second");
        pages.addWidget(first);
        pages.addWidget(second);
        ui::ManualFrameSource frames;
        ui::FrameSource::install(&pages, &frames);
        StepReveal steps(&pages);
        pages.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages, 30000));
        auto opacity = [](QWidget* w) { return ui::opacityOf(w); };
        steps.show(1);
        EXPECT_EQ(pages.currentWidget(), second);
        ASSERT_TRUE(steps.moving());
        ASSERT_TRUE(steps.leaving());
        EXPECT_EQ(opacity(second), 0.0) << "the coming step waits for the going one";
        EXPECT_EQ(second->y(), reduced ? 0 : -6);
        // 60 ms: the picture of the going step is fading; the coming step still waits.
        frames.advance(0.06);
        EXPECT_GT(opacity(steps.leaving()), 0.0);
        EXPECT_LT(opacity(steps.leaving()), 1.0);
        EXPECT_EQ(opacity(second), 0.0);
        // 180 ms: the going step is gone; the coming one is on its way in.
        frames.advance(0.12);
        EXPECT_TRUE(!steps.leaving() || opacity(steps.leaving()) == 0.0);
        EXPECT_GT(opacity(second), 0.0);
        EXPECT_LT(opacity(second), 1.0);
        if (!reduced) {
            EXPECT_GT(second->y(), -6);
            EXPECT_LE(second->y(), 0);
        } else {
            EXPECT_EQ(second->y(), 0);
        }
        ASSERT_TRUE(frames.settle());
        EXPECT_FALSE(steps.moving());
        EXPECT_EQ(opacity(second), 1.0);
        EXPECT_EQ(second->y(), 0);
        EXPECT_FALSE(steps.leaving());
        // A hidden stack changes step at once.
        pages.hide();
        steps.show(0);
        EXPECT_EQ(pages.currentWidget(), first);
        EXPECT_FALSE(steps.moving());
    }
    ui::ControlEnvironment::setReduceMotion(false);
}

// The advice notes: one note box per advice line, each its message in semibold after the
// warning glyph, then its detail, all of it whole at the window's width; the boxes follow
// the lines and go with the last.
TEST(SweepTuneAdviceNotes, EachLineIsABoxWithAWarnedBoldMessageAndItsDetail) {
    QWidget window;
    window.setFixedWidth(400);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(22, 16, 22, 20);
    auto* notes = new AdviceNotes;
    column->addWidget(notes);
    const SweepTuneAdvice limited{"Turned down for safety here. Check it with music.",
                                  "The safety limit turned the tone down here, so it sounds flatter than it is. That "
                                  "flattening is not a sign that a dip is corrected.",
                                  true};
    notes->show({SweepTuneAdvice::earGain(), limited});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    // The height its width asks for, as the Sweep Tune window takes after each change.
    window.resize(400, window.heightForWidth(400));
    QCoreApplication::processEvents();
    const auto boxes = notes->findChildren<ui::NoteBox*>("adviceNote");
    ASSERT_EQ(boxes.size(), 2);
    for (ui::NoteBox* box : boxes) {
        auto* message = box->findChild<ui::SeverityLabel*>("adviceMessage");
        auto* detail = box->findChild<QLabel*>("adviceDetail");
        ASSERT_TRUE(message && detail);
        EXPECT_EQ(message->severity(), ui::Severity::warning);
        EXPECT_GE(message->font().weight(), QFont::DemiBold);
        EXPECT_GE(message->height(), message->heightForWidth(message->width())) << "the message is cut";
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "the detail is cut";
        EXPECT_LT(message->geometry().bottom(), detail->geometry().top());
        EXPECT_TRUE(window.rect().contains(QRect(box->mapTo(&window, QPoint(0, 0)), box->size())));
    }
    EXPECT_EQ(boxes[0]->findChild<ui::SeverityLabel*>("adviceMessage")->text(), "Keep some ear gain. Try a shallower cut.");
    notes->show({});
    EXPECT_FALSE(notes->isVisible());
}

TEST(SweepTuneStrip, DrawsTheToneAndTheReachOfTheFixBeingMarked) {
    SweepTuneStrip strip;
    strip.resize(356, static_cast<int>(strip.sizeHint().height()));
    strip.show(1000, SweepTunePending{SweepTuneKind::peak, 300, std::nullopt, std::nullopt});
    EXPECT_NEAR(SweepTuneStrip::x(1000, 1.0), 0.566, 0.001);
    EXPECT_EQ(SweepTuneStrip::x(10, 356), 0);
    EXPECT_EQ(SweepTuneStrip::x(40000, 356), 356);
    const QImage drawn = strip.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QString path = QString(KORVEL_TEST_FIXTURES) + "/sweep-tune/strip.png";
    QImage reference(path);
    if (reference.isNull() && std::getenv("KORVEL_WRITE_REFERENCES")) {
        drawn.save(path);
        GTEST_SKIP() << "wrote " << path.toStdString() << ": review it";
    }
    ASSERT_FALSE(reference.isNull()) << path.toStdString();
    ASSERT_EQ(drawn.size(), reference.size());
    int differing = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = reference.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 40 || std::abs(qGreen(a) - qGreen(b)) > 40 || std::abs(qBlue(a) - qBlue(b)) > 40)
                ++differing;
        }
    EXPECT_LT(differing, drawn.width() * drawn.height() / 200) << "render differs from " << path.toStdString();
}
