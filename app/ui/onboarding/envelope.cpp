/*
 * Strokes a letter outline laid out on a 48-unit square and scaled to the widget's width.
 */
#include "app/ui/onboarding/envelope.h"

#include <QPainter>
#include <QPainterPath>

#include "app/ui/kit/theme/appearance.h"
#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

namespace {
constexpr Theme::Swatch kInk = Theme::swatch(Theme::paper, 0.85, Theme::night, 0.85);
}  // namespace

Envelope::Envelope(QWidget* parent) : QWidget(parent) {
    setFixedSize(static_cast<int>(L::envelope), static_cast<int>(L::envelope));
}

void Envelope::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One grid unit in pixels; the coordinates scale with it, the stroke width does not.
    const double u = width() / 48.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(5 * u, 10 * u, 38 * u, 28 * u), 5 * u, 5 * u);
    // A second subpath, stroked together with the frame: the flap dips from both sides to its tip
    // at 24, the middle of the 48 units.
    path.moveTo(6 * u, 13 * u);
    path.lineTo(24 * u, 27 * u);
    path.lineTo(42 * u, 13 * u);
    QPen stroke(kInk.color(Appearances::of(this)), L::envelopeStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    stroke.setMiterLimit(10);
    painter.strokePath(path, stroke);
}

}  // namespace korvel::app::ui
