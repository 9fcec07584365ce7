/*
 * Works out the theme's values that need computing: scaled or faded swatches, a band's colour from
 * its frequency, fonts and the brand tint. Swatches are changed on copies, so the shared constants
 * stay as they are.
 */
#include "app/ui/kit/theme/theme.h"

#include <algorithm>
#include <cmath>

namespace korvel::app::ui::Theme {

namespace {
std::uint8_t scaleChannel(std::uint8_t channel, double factor) {
    double scaled = std::round(channel * factor);  // std::round rounds halves away from zero
    // Clamped before the cast, since a double too large for the type has no defined conversion:
    // 200 times 1.5 is 300 and becomes 255.
    return static_cast<std::uint8_t>(std::clamp(scaled, 0.0, 255.0));
}
RGBA scaleRGBA(const RGBA& colour, double factor) {
    return RGBA{scaleChannel(colour.r, factor), scaleChannel(colour.g, factor), scaleChannel(colour.b, factor), colour.a};
}
}  // namespace

Swatch Swatch::scaled(double factor) const {
    if (factor == 1) return *this;
    return Swatch{scaleRGBA(dark, factor), scaleRGBA(light, factor)};
}

Swatch Swatch::withAlpha(double darkAlpha, double lightAlpha) const {
    Swatch out = *this;
    out.dark.a = darkAlpha;
    out.light.a = lightAlpha;
    return out;
}

const std::array<Swatch, 9> bandColors{
    swatch(0xFF9F0A, 1, 0xFF9500, 1),  // orange
    swatch(0xFFD60A, 1, 0xFFCC00, 1),  // yellow
    swatch(0x66D4CF, 1, 0x00C7BE, 1),  // mint
    swatch(0x40C8E0, 1, 0x30B0C7, 1),  // teal
    swatch(0x64D2FF, 1, 0x32ADE6, 1),  // cyan
    swatch(0x0A84FF, 1, 0x007AFF, 1),  // blue
    swatch(0x5E5CE6, 1, 0x5856D6, 1),  // indigo
    swatch(0xBF5AF2, 1, 0xAF52DE, 1),  // purple
    swatch(0xFF375F, 1, 0xFF2D55, 1),  // pink
};

const Swatch& bandColor(double freq_hz) {
    // 20 kHz is 1000 times 20 Hz, so the position runs from 0 to 1. For 1000 Hz it is about 0.566,
    // times 9 is 5.1, index 5: blue.
    double position = std::log(std::clamp(freq_hz, 20.0, 20000.0) / 20.0) / std::log(1000.0);
    // At 20 kHz the product is 9, one past the last index, hence the cap at 8.
    auto index = static_cast<std::size_t>(std::min(8.0, std::floor(position * 9)));
    return bandColors[index];
}

QFont font(double size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(static_cast<int>(std::lround(size)));
    font.setWeight(weight);
    return font;
}

QColor brandTint(Appearance appearance) {
    return appearance == Appearance::dark ? rgba(lime, 1).color() : rgba(ember, 1).color();
}

}  // namespace korvel::app::ui::Theme
