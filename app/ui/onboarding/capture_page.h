#pragma once
// The page that proves the application hears what the computer plays: "Allow audio
// capture" starts the engine, then a bar meter follows the output's level and a status
// line says whether sound is coming through; "Continue" wakes once it is. While the page
// shows it runs the capture check's watch. Main thread only.

#include <array>

#include <QWidget>

#include "app/ui/kit/motion/animated.h"
#include "app/ui/onboarding/onboarding_page.h"

namespace korvel::app::ui {

// Twenty-six bars whose heights follow the level, each by a fixed shape of its own.
class CaptureMeter : public QWidget {
public:
    static constexpr int bars = 26;
    // A new level's bars glide there quickly (at once under reduced motion).
    static constexpr Motion glide = Motion::curve(0.22, 1, 0.36, 1, 0.12);
    explicit CaptureMeter(QWidget* parent = nullptr);
    void show(CaptureCheck::State state, std::optional<double> level);
    // The part of the measured height bar `i` fills.
    static double barHeight(int i, CaptureCheck::State state, std::optional<double> level);
    static double shape(int i);
    static Theme::Swatch fill(CaptureCheck::State state, std::optional<double> level);
    // The part of the height bar `i` fills as drawn now.
    double shown(int i) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CaptureCheck::State state_ = CaptureCheck::State::ask;
    std::optional<double> level_;
    // The bars as they stood when the last change began.
    std::array<double, bars> left_{};
    Animated progress_{1};
};

class CaptureStep : public OnboardingPage {
public:
    CaptureStep(std::shared_ptr<Onboarding> model, Executor& main, QWidget* parent = nullptr);
    // Where the sound-settings action goes (the desktop's sound settings by default).
    std::function<void()> openSettings;

private:
    void follow();
    ScopedJob watching_;
    CaptureMeter* meter_;
    QWidget* status_;
    class StatDot* dot_;
    QWidget* refusedMark_;
    PageText* statusText_;
    class TextLink* testSound_;
    PageText* fine_;
    ActionButton* allow_;
    ActionButton* continue_;
    ActionButton* openSettings_;
    ActionButton* again_;
};

}  // namespace korvel::app::ui
