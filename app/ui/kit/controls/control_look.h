#pragma once
// How a control of the kit is drawn: the state it can be forced into, the phase a style
// draws for, the look (a plain record of drawing parameters) a style makes of a phase, and
// the shared rules of grey-filled styles and of the sheen's gradient line.

#include <optional>

#include <QFont>
#include <QPointF>
#include <QSizeF>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

// The fixed states a surrounding view can force on the controls inside it.
enum class ControlState { rest, hover, pressed, focus, disabled };

struct ControlPhase {
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool enabled = true;
    bool operator==(const ControlPhase&) const = default;

    static ControlPhase forced(ControlState state);
};

struct ControlLook {
    std::optional<Theme::Swatch> fill;
    double fillOpacity = 1;
    Theme::Swatch text = Theme::ink;
    std::optional<QFont::Weight> weight;
    std::optional<Theme::Swatch> border;
    double borderWidth = 0.5;
    bool shadow = false;
    double brightness = 1;
    double scale = 1;
    double opacity = 1;
    bool ring = false;
    bool underline = false;
    bool gradient = false;
    double nudge = 0;
    bool outsideRing = false;
    bool glow = false;
    bool operator==(const ControlLook&) const = default;

    // The grey field: the resting look shared by pop-ups, raised rows and chips.
    static ControlLook greyField();
};

// The hover and press rule of grey-filled styles: the fill climbs the grey ladder (one rung
// on hover, two on press, never past the top), a hovered control without a border (or with
// a plain hairline) gets `hairline` at `width`, a pressed one shrinks to 0.98; every enabled
// phase draws at brightness 1 without sheen. A disabled phase keeps the look.
ControlLook greyLift(ControlLook look, const ControlPhase& phase, const Theme::Swatch& hairline, double width);

// The lift of grey-field styles: greyLift with the tertiary ink's hairline while enabled;
// a disabled phase dims the look to 0.4 instead.
ControlLook liftOrDim(ControlLook look, const ControlPhase& phase, double width = 0.5);

// The rungs of the grey ladder greyLift climbs (rung 0 is no fill).
extern const std::optional<Theme::Swatch> greyLadder[4];

// The CSS line of a linear gradient at `degrees` (0 up, 90 right) over a rectangle of
// `size`, in unit coordinates (0, 0 top left; 1, 1 bottom right).
struct GradientLine {
    QPointF start, end;
};
GradientLine cssGradient(double degrees, QSizeF size);

}  // namespace korvel::app::ui
