/*
 * Closes a copy of the curve along its base line for the fill, then strokes the open curve, so the
 * sides and the base get no outline.
 */
#include "app/ui/onboarding/accent_curve.h"

#include "app/ui/onboarding/onboarding_look.h"

namespace korvel::app::ui {

namespace L = OnboardingLook;

void paintAccentCurve(QPainter& painter, const QPainterPath& curve, const QLineF& base, Appearance look) {
    QPainterPath area = curve;
    // The right end comes first because the curve is taken to end there; the other order would
    // make the outline cross itself.
    area.lineTo(base.p2());
    area.lineTo(base.p1());
    area.closeSubpath();
    painter.fillPath(area, L::accentFill.color(look));
    QPen stroke(L::accent.color(look), 2.25, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    stroke.setMiterLimit(10);
    painter.strokePath(curve, stroke);
}

}  // namespace korvel::app::ui
