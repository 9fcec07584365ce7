#pragma once
// Draws a control's content with its look inside a rounded rectangle, and animates every
// change of the look: background (fill, sheen, border, shadow), the content in the look's
// text colour and weight, the underline, the focus ring, the glow and the outside ring,
// all as one group at the look's opacity, scaled about the centre. The rings and the
// glow reach up to `Theme::ControlStates::markReach` beyond the frame. Main thread only.

#include <functional>
#include <optional>

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

#include "app/ui/kit/controls/control_look.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

enum class Corners { continuous, circular };

// Where the content's last line of text lies, for the underline.
struct TextLine {
    double left = 0, right = 0, baseline = 0;
};

class Chrome {
public:
    // Draws the content in `text`, with the look's weight when it has one; answers its last
    // text line when it has one.
    using Content = std::function<std::optional<TextLine>(QPainter&, const QColor& text, std::optional<QFont::Weight>)>;

    Chrome() = default;
    Chrome(const Chrome&) = delete;
    Chrome& operator=(const Chrome&) = delete;

    // The look to draw from now on: a change animates from what is drawn now, with the
    // duration the new phase asks for; `redraw` is called on each frame of it.
    void show(const ControlLook& look, const ControlPhase& phase, Appearance appearance, FrameSource& source,
              bool reduceMotion, const std::function<void()>& redraw);
    void paint(QPainter& painter, const QRectF& frame, double radius, Corners corners, const Content& content) const;

    const ControlLook& look() const { return look_; }
    // The current scale of the group (1 under reduce motion).
    double scale() const { return scale_.value(); }

private:
    struct Drawn {
        QColor fill, border, text;
        double borderWidth = 0, fillShadow = 0, underline = 0, opacity = 1;
    };
    Drawn resolve(const ControlLook& look) const;
    Drawn current() const;

    bool shown_ = false;
    ControlLook look_;
    Appearance appearance_ = Appearance::light;
    std::optional<QFont::Weight> weight_;
    Drawn from_, to_;
    Animated mix_{1}, sheen_, ring_, glow_, outsideRing_, scale_{1};
};

// The rounded rectangle of a frame with a radius (circular corners stand in for the
// continuous ones).
QPainterPath roundedShape(const QRectF& frame, double radius);
// The look's brightness applied to a swatch, resolved for an appearance.
QColor lit(const Theme::Swatch& swatch, double brightness, Appearance appearance);

}  // namespace korvel::app::ui
