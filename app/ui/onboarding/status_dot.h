#pragma once
// The small round mark at the head of a status line. A pulsing dot breathes between full
// and quarter opacity, easing in and out over 0.7 s each way, for as long as it is shown;
// with reduced motion it stays steady. Its frames come from its window's frame source.
// Main thread only.

#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

class StatDot : public QWidget {
public:
    explicit StatDot(QWidget* parent = nullptr);
    void setSwatch(Theme::Swatch swatch);
    void setPulsing(bool pulsing);
    // The opacity it is drawn at now.
    double opacity() const { return opacity_; }
    // The opacity `seconds` into a pulse.
    static double breath(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();
    Theme::Swatch swatch_;
    bool pulsing_ = false;
    double opacity_ = 1;
    double start_ = 0;
    FrameSource::Subscription frames_;
};

}  // namespace korvel::app::ui
