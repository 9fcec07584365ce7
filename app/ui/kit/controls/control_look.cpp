/*
 * Pure functions that turn a phase into drawing parameters and keep no state. A style builds a
 * base look and passes it to liftOrDim, which either fades it or hands it to greyLift to climb the
 * shared ladder; cssGradient stands apart and only does geometry.
 */
#include "app/ui/kit/controls/control_look.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel::app::ui {

ControlPhase ControlPhase::forced(ControlState state) {
    switch (state) {
    case ControlState::rest: return {false, false, false, true};
    case ControlState::hover: return {true, false, false, true};
    case ControlState::pressed: return {false, true, false, true};
    case ControlState::focus: return {false, false, true, true};
    case ControlState::disabled: return {false, false, false, false};
    }
    return {};
}

ControlLook ControlLook::greyField() {
    ControlLook look;
    look.fill = Theme::wash;
    look.text = Theme::ink;
    look.weight = QFont::Normal;
    return look;
}

const std::optional<Theme::Swatch> greyLadder[4] = {
    std::nullopt,
    Theme::wash,
    Theme::inkTrack,
    Theme::swatch(Theme::paper, 0.26, Theme::night, 0.2),
};

ControlLook greyLift(ControlLook look, const ControlPhase& phase, const Theme::Swatch& hairline, double width) {
    if (!phase.enabled) return look;
    // A fill that is not on the ladder is treated as rung 1, so it lifts as the wash does.
    int rung = 1;
    for (int i = 0; i < 4; ++i)
        if (greyLadder[i] == look.fill) {
            rung = i;
            break;
        }
    // Press wins over hover. No fill (rung 0) goes to rung 2 when pressed; rung 2 would go to 4
    // and is held at 3.
    if (phase.pressed) {
        look.fill = greyLadder[std::min(rung + 2, 3)];
        look.scale = 0.98;
    } else if (phase.hovered) {
        look.fill = greyLadder[std::min(rung + 1, 3)];
        // Only a missing or plain border is replaced, so a style's own coloured border survives
        // the hover.
        if (!look.border || *look.border == Theme::hairline) {
            look.border = hairline;
            look.borderWidth = width;
        }
    }
    look.brightness = 1;
    look.gradient = false;
    return look;
}

ControlLook liftOrDim(ControlLook look, const ControlPhase& phase, double width) {
    if (!phase.enabled) {
        look.opacity = 0.4;
        return look;
    }
    return greyLift(look, phase, Theme::inkTertiary, width);
}

GradientLine cssGradient(double degrees, QSizeF size) {
    double w = size.width(), h = size.height();
    // An empty size would divide by zero below, so it gets the plain diagonal.
    if (w <= 0 || h <= 0) return {QPointF(0, 0), QPointF(1, 1)};
    double theta = degrees * std::numbers::pi / 180;
    // Half the line's length, chosen so that its ends reach the corners' projections. At 90
    // degrees over 200 by 100 it is 100, giving dx 0.5 and dy 0: a line from (0, 0.5) to (1, 0.5).
    double half = (std::abs(w * std::sin(theta)) + std::abs(h * std::cos(theta))) / 2;
    double dx = std::sin(theta) * half / w;
    double dy = -std::cos(theta) * half / h;
    return {QPointF(0.5 - dx, 0.5 - dy), QPointF(0.5 + dx, 0.5 + dy)};
}

}  // namespace korvel::app::ui
