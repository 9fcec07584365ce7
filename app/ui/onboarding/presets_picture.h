#pragma once
// The account page's picture: a small laptop whose screen lists four presets beside a
// mini EQ curve that tours the welcome page's shapes; the highlight moves to the next
// preset as the curve starts to morph, and a pointer moves there 0.45 s before it. Under
// the laptop, "Your presets" and where they are kept. With reduced motion it stands still
// at its start. Its frames come from its window's frame source. Main thread only.

#include <array>
#include <optional>

#include <QPainterPath>
#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/onboarding/welcome_page.h"

namespace korvel::app::ui {

class PresetsPicture : public QWidget {
public:
    static const std::array<const char*, 4> presets;
    explicit PresetsPicture(QWidget* parent = nullptr);

    // The highlighted row `seconds` into the animation.
    static int picked(double seconds);
    // Where the pointer stands then, in rows from the first: it glides to the next row
    // over 0.4 s from 0.45 s before the highlight moves there.
    static double pointerAt(double seconds);
    // The arrow pointer's outline in `rect`.
    static QPainterPath pointer(const QRectF& rect);
    // Where the screen's pointer stands now, in rows from the first.
    double pointerRow() const { return pointerRow_; }
    int pickedRow() const { return picked_; }
    const WelcomeGraph::Curve& shown() const { return ys_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool frame(double now);
    void drawScreen(QPainter& painter, const QRectF& screen) const;
    FrameSource::Subscription frames_;
    std::optional<double> start_;
    WelcomeGraph::Curve ys_ = WelcomeGraph::shapes[0].ys;
    int picked_ = 0;
    double pointerRow_ = 0;
};

}  // namespace korvel::app::ui
