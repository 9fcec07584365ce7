#pragma once
// Whether a severity label's sentence reaches the user whole: the label holds all of it
// wrapped at its width, lies inside its window and the screen where the X server has the
// window, and the screen (read as ffmpeg's x11grab reads it) shows the window's drawing
// of it there. Main thread only.

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/kit/icons/severity_label.h"
#include "tests/app/screen_pixels.h"
#include "tests/app/ui/kit/shown_whole.h"

namespace korvel::app::ui::testing {

inline ::testing::AssertionResult sentenceOnScreen(const SeverityLabel& label, QWidget& window) {
    if (!label.isVisible()) return ::testing::AssertionFailure() << "the label is hidden";
    // Laid out once the events of its page have run.
    if (!QTest::qWaitFor([&] { return bool(shownWhole(label)); }, 5000)) return shownWhole(label);
    const QRect inWindow(label.mapTo(&window, QPoint(0, 0)), label.size());
    if (!window.rect().contains(inWindow))
        return ::testing::AssertionFailure() << "the label runs out of its window";
    const QImage drawn = window.grab(inWindow).toImage().convertToFormat(QImage::Format_RGB32);
    // Something is written: more than a few pixels stand out from the ground.
    const QColor ground = drawn.pixelColor(drawn.width() - 1, drawn.height() - 1);
    int inked = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor p = drawn.pixelColor(x, y);
            inked += std::abs(p.lightness() - ground.lightness()) > 60;
        }
    if (inked < 20) return ::testing::AssertionFailure() << "the label draws no text";
    QRect onScreen;
    int differing = 0;
    const bool seen = QTest::qWaitFor(
        [&] {
            const QPoint place = korvel::app::testing::serverPlace(window.winId());
            onScreen = QRect(place + inWindow.topLeft(), inWindow.size());
            if (!QGuiApplication::primaryScreen()->geometry().contains(onScreen)) return false;
            const QImage shown = korvel::app::testing::grabbedPixels(onScreen);
            if (shown.size() != drawn.size()) return false;
            differing = 0;
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x) {
                    const QColor a = drawn.pixelColor(x, y), b = shown.pixelColor(x, y);
                    differing += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                     std::abs(a.blue() - b.blue()) >
                                 24;
                }
            return differing * 100 < drawn.width() * drawn.height();
        },
        10000);
    if (seen) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the screen does not show the sentence at " << onScreen.x() << "," << onScreen.y()
                                         << " " << onScreen.width() << "x" << onScreen.height() << " (" << differing
                                         << " pixels differ from the window's drawing)";
}

}  // namespace korvel::app::ui::testing
