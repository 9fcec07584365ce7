#pragma once
// The look of the application in one place: every colour for the dark and the light
// appearance, the corner radii, the marks of control states, shadows, text sizes, the
// metrics of our own pop-up menus, spacings and the colours of equaliser bands. Views
// name a swatch or a constant here instead of writing a colour or a size of their own.
// Lengths are in points (Qt's device-independent pixels).

#include <array>
#include <cstdint>

#include <QColor>
#include <QFont>

namespace korvel::app::ui {

enum class Appearance { dark, light };

namespace Theme {

// One colour of one appearance: sRGB channels and an alpha from 0 to 1.
struct RGBA {
    std::uint8_t r = 0, g = 0, b = 0;
    double a = 1;
    bool operator==(const RGBA&) const = default;
    QColor color() const { return QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, static_cast<float>(a)); }
};

// A colour for both appearances.
struct Swatch {
    RGBA dark, light;
    bool operator==(const Swatch&) const = default;

    const RGBA& in(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
    QColor color(Appearance appearance) const { return in(appearance).color(); }
    // Each of the six channels times `factor`, rounded half away from zero and capped at
    // 255; the alphas stay. A factor of exactly 1 returns the swatch unchanged.
    Swatch scaled(double factor) const;
    // The same channels with other alphas (a highlight whose alpha follows a fade, say).
    Swatch withAlpha(double dark, double light) const;
};

// A drop shadow: drawn with radius `blur` / 2, no horizontal offset and `y` downwards.
struct Shadow {
    RGBA color;
    double blur = 0;
    double y = 0;
    double radius() const { return blur / 2; }
};

constexpr RGBA rgba(std::uint32_t hex, double alpha) {
    return RGBA{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex), alpha};
}
constexpr Swatch swatch(std::uint32_t dark, double darkAlpha, std::uint32_t light, double lightAlpha) {
    return Swatch{rgba(dark, darkAlpha), rgba(light, lightAlpha)};
}

// The base colours.
inline constexpr std::uint32_t paper = 0xF4F2EC, night = 0x15171E, lime = 0xC8F03C, flame = 0xFF5B2E, ember = 0xC23A12;

inline constexpr Swatch ink = swatch(paper, 1, night, 1);
inline constexpr Swatch inkSecondary = swatch(paper, 0.6, night, 0.62);
inline constexpr Swatch inkTertiary = swatch(paper, 0.38, night, 0.4);
inline constexpr Swatch inkTrack = swatch(paper, 0.17, night, 0.13);
inline constexpr Swatch hairline = swatch(paper, 0.13, night, 0.13);
inline constexpr Swatch wash = swatch(paper, 0.11, night, 0.075);
inline constexpr Swatch well = swatch(0x000000, 0.2, night, 0.045);
inline constexpr Swatch accent = swatch(lime, 1, flame, 1);
inline constexpr Swatch accentRing = swatch(lime, 0.5, flame, 0.5);
inline constexpr Swatch accentEdge = swatch(lime, 0.34, flame, 0.34);
inline constexpr Swatch accentTicked = swatch(lime, 0.52, flame, 0.52);
inline constexpr Swatch accentFill = swatch(lime, 0.18, flame, 0.18);
inline constexpr Swatch accentInk = swatch(lime, 0.72, ember, 1);
inline constexpr Swatch accentTrack = swatch(lime, 0.52, ember, 0.72);
inline constexpr Swatch onAccent = swatch(night, 1, night, 1);
inline constexpr Swatch selectedInk = swatch(lime, 1, night, 1);
inline constexpr Swatch brandInk = swatch(lime, 1, ember, 1);
inline constexpr Swatch warning = swatch(0xFF7650, 1, 0xE54114, 1);
inline constexpr Swatch error = swatch(0xFF6961, 1, 0xC4001A, 1);
inline constexpr Swatch caution = swatch(0xFFB020, 1, 0xA86200, 1);
inline constexpr Swatch good = swatch(0x30D158, 1, 0x30D158, 1);
inline constexpr Swatch muted = swatch(0x6B6E76, 1, 0x6B6E76, 1);
inline constexpr Swatch surface = swatch(0x2A2927, 1, 0xFAF8F3, 1);
inline constexpr Swatch surfaceGlass = swatch(0x262523, 0.8, 0xFAF8F3, 0.84);
inline constexpr Swatch knob = swatch(paper, 1, 0xFFFFFF, 1);
inline constexpr Swatch white = swatch(0xFFFFFF, 1, 0xFFFFFF, 1);
inline constexpr Swatch scrim = swatch(0x000000, 0.5, 0x000000, 0.5);

// The colours of equaliser bands, low to high: orange, yellow, mint, teal, cyan, blue,
// indigo, purple, pink, each in its dark and light variant.
extern const std::array<Swatch, 9> bandColors;
// The band colour for a frequency: nine steps over 20 Hz to 20 kHz on a log scale.
const Swatch& bandColor(double freq_hz);

namespace Radius {
inline constexpr double panel = 13, card = 10, well = 9, button = 8, control = 7, row = 6, inner = 5, tick = 4, link = 3;
}

namespace ControlStates {
inline constexpr double ringWidth = 3, underlineOffset = 2, arrowNudge = 4, actionRingWidth = 2, actionRingGap = 2, glowWidth = 3;
// How far any state mark reaches beyond a control's frame: containers keep this much room
// free around a control (or draw its marks in an overlay pass) so that nothing cuts them.
inline constexpr double markReach = 4;
}

namespace TextSize {
inline constexpr double title = 14, body = 13, callout = 12, small = 11, caption = 10, micro = 9, regionSmallest = 6;
}

namespace Menu {
inline constexpr double width = 236, padding = 5, row = 24, tickInset = 9, textInset = 26, trailingInset = 9, icon = 16,
                        wide = 300, side = 96, heading = 20, gap = 4, dragSlop = 4;
inline constexpr Shadow shadow{rgba(0x000000, 0.22), 12, 4};
}

namespace Space {
inline constexpr double edge = 14, section = 10, item = 8, tight = 6;
}

namespace ShadowOf {
inline constexpr Shadow knob{rgba(0x000000, 0.3), 2, 1};
}

// The system font at a size in points, with a weight (QFont::Normal when none is given).
QFont font(double size, QFont::Weight weight = QFont::Normal);

// The tint of standard controls, selections and links inside a tree: #C8F03C in the dark
// appearance and #C23A12 in the light one, both opaque (not the 0.72 of `accentInk`).
QColor brandTint(Appearance appearance);

}  // namespace Theme
}  // namespace korvel::app::ui
