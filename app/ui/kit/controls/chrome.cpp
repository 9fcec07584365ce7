/*
 * Turns a look into concrete colours and animates between looks. show() resolves the new look and
 * starts the transitions; paint() only reads their present values, draws everything on an
 * offscreen layer and lays that down with the group's opacity and scale. Colours, border width,
 * shadow, underline and opacity share one progress value, mix_, while sheen, rings, glow and scale
 * each run on their own timing. show() must come before paint(), and may be called on every
 * repaint because an unchanged look returns at once.
 */
#include "app/ui/kit/controls/chrome.h"

#include <algorithm>

#include <QImage>
#include <QPainterPath>

#include "app/ui/kit/motion/animated_colour.h"
#include "app/ui/kit/theme/shadow_painter.h"

namespace korvel::app::ui {

namespace {

using Theme::ControlStates::actionRingGap;
using Theme::ControlStates::actionRingWidth;
using Theme::ControlStates::glowWidth;
using Theme::ControlStates::ringWidth;

// Judged by the phase being entered, so hovering takes 0.12 s and leaving again 0.2 s. Pressed
// comes before hovered since both can hold.
double lookSeconds(const ControlPhase& phase) {
    if (!phase.enabled) return 0.2;
    if (phase.pressed) return 0.06;
    if (phase.hovered) return 0.12;
    return 0.2;
}

// A band `width` wide reaching `reach` beyond the frame, stroked inside its outer edge.
void paintBand(QPainter& painter, const QRectF& frame, double radius, double reach, double width, QColor colour,
               double alpha) {
    if (alpha <= 0.001) return;
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    // With a reach of 4 and a width of 2, a frame of 100 by 28 gives an outer shape of 108 by 36
    // and an inner one of 104 by 32: the band lies 2 to 4 points outside the frame. When reach
    // equals width it touches the frame.
    QRectF outer = frame.adjusted(-reach, -reach, reach, reach);
    QPainterPath band = roundedShape(outer, radius + reach);
    QRectF inner = outer.adjusted(width, width, -width, -width);
    // The radius grows with the distance from the frame, which keeps the band evenly thick round
    // the corners.
    band = band.subtracted(roundedShape(inner, std::max(0.0, radius + reach - width)));
    painter.fillPath(band, colour);
}

}  // namespace

QPainterPath roundedShape(const QRectF& frame, double radius) {
    QPainterPath path;
    // Capped at half the shorter side: a frame 28 high with radius 20 gets 14, a pill.
    double r = std::min(radius, std::min(frame.width(), frame.height()) / 2);
    path.addRoundedRect(frame, r, r);
    return path;
}

QColor lit(const Theme::Swatch& swatch, double brightness, Appearance appearance) {
    return swatch.scaled(brightness).color(appearance);
}

Chrome::Drawn Chrome::resolve(const ControlLook& look) const {
    Drawn drawn;
    double b = look.brightness;
    if (look.fill) {
        drawn.fill = lit(*look.fill, b, appearance_);
        drawn.fill.setAlphaF(static_cast<float>(drawn.fill.alphaF() * look.fillOpacity));
    } else {
        // A missing fill becomes a fully transparent colour, so a fade to or from it has two ends
        // to mix.
        drawn.fill = QColor(0, 0, 0, 0);
    }
    if (look.border) {
        drawn.border = lit(*look.border, b, appearance_);
        drawn.borderWidth = look.borderWidth;
    } else {
        drawn.border = QColor(0, 0, 0, 0);
        // The width is kept even without a border, so a border fades by colour and does not also
        // shrink to nothing.
        drawn.borderWidth = look.borderWidth;
    }
    drawn.text = lit(look.text, b, appearance_);
    // Switches become 0 or 1 so that current() can blend them like the other numbers.
    drawn.fillShadow = look.shadow ? 1 : 0;
    drawn.underline = look.underline ? 1 : 0;
    drawn.opacity = look.opacity;
    return drawn;
}

Chrome::Drawn Chrome::current() const {
    // Each value lies the fraction t of the way between the two ends: a border going from 1 to 2
    // is 1.25 wide at t = 0.25.
    double t = mix_.value();
    Drawn d;
    d.fill = mixColours(from_.fill, to_.fill, t);
    d.border = mixColours(from_.border, to_.border, t);
    d.text = mixColours(from_.text, to_.text, t);
    d.borderWidth = from_.borderWidth + (to_.borderWidth - from_.borderWidth) * t;
    d.fillShadow = from_.fillShadow + (to_.fillShadow - from_.fillShadow) * t;
    d.underline = from_.underline + (to_.underline - from_.underline) * t;
    d.opacity = from_.opacity + (to_.opacity - from_.opacity) * t;
    return d;
}

void Chrome::show(const ControlLook& look, const ControlPhase& phase, Appearance appearance, FrameSource& source,
                  bool reduceMotion, const std::function<void()>& redraw) {
    double scale = reduceMotion ? 1 : look.scale;
    // The first look, and any look after an appearance change, is placed without motion: both ends
    // are equal and the mix is complete. This keeps a switch between light and dark from fading
    // control by control.
    if (!shown_ || appearance != appearance_) {
        shown_ = true;
        appearance_ = appearance;
        look_ = look;
        weight_ = look.weight;
        from_ = to_ = resolve(look);
        mix_.jump(1);
        sheen_.jump(look.gradient && look.fill ? 1 : 0);
        ring_.jump(look.ring ? 1 : 0);
        glow_.jump(look.glow ? 1 : 0);
        outsideRing_.jump(look.outsideRing ? 1 : 0);
        scale_.jump(scale);
        return;
    }
    // Painting calls show() again for each animated frame; without this return every frame would
    // restart the transition.
    if (look == look_) return;
    Motion curve = Motion::entrance;
    // Must be read before to_ and mix_ change, as current() depends on both. A hover reversed
    // halfway therefore starts from the halfway colours, without a jump.
    from_ = current();
    to_ = resolve(look);
    // The weight switches at once; it has no blended form.
    weight_ = look.weight;
    mix_.jump(0);
    mix_.animate(1, curve.lasting(lookSeconds(phase)), &source, redraw);
    sheen_.animate(look.gradient && look.fill ? 1 : 0, curve.lasting(0.2), &source, redraw);
    ring_.animate(look.ring ? 1 : 0, curve.lasting(0.15), &source, redraw);
    glow_.animate(look.glow ? 1 : 0, curve.lasting(0.15), &source, redraw);
    outsideRing_.animate(look.outsideRing ? 1 : 0, curve.lasting(0.15), &source, redraw);
    // Reduced motion removes the scaling only; colours, rings and glow still fade.
    if (reduceMotion)
        scale_.jump(1);
    else
        scale_.animate(scale, phase.pressed ? curve.lasting(0.06) : Motion::release, &source, redraw);
    look_ = look;
}

void Chrome::paint(QPainter& painter, const QRectF& frame, double radius, Corners, const Content& content) const {
    Drawn d = current();
    double reach = Theme::ControlStates::markReach;
    // Room for the marks outside the frame, plus one point for their smoothed edges.
    QRectF area = frame.adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1);
    // The layer is sized in device pixels to stay sharp: at ratio 2, an area of 40 by 20 points
    // needs 80 by 40 pixels.
    double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;

    // The group is drawn on a layer of its own, then laid down at the look's opacity, so
    // overlapping translucent layers are not blended twice.
    QImage layer((area.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it has to be cleared.
    layer.fill(Qt::transparent);
    {
        // Lives in its own block so that it has ended before the layer is drawn.
        QPainter p(&layer);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.setFont(painter.font());
        // Lets the content and marks below use the same coordinates as the frame.
        p.translate(-area.topLeft());
        QPainterPath shape = roundedShape(frame, radius);
        if (d.fillShadow > 0.001 && (d.fill.alpha() > 0 || d.border.alpha() > 0))
            paintShadow(p, shape, Theme::Shadow{Theme::rgba(0, 0.2), 1.5, 0.5}, d.fillShadow);
        p.fillPath(shape, d.fill);
        double sheen = sheen_.value();
        // Needs a fill in the newest look, so the sheen disappears at once when the fill is
        // dropped.
        if (sheen > 0.001 && look_.fill) {
            GradientLine line = cssGradient(135, frame.size());
            auto at = [&](QPointF unit) {
                return QPointF(frame.left() + unit.x() * frame.width(), frame.top() + unit.y() * frame.height());
            };
            QLinearGradient gradient(at(line.start), at(line.end));
            QColor end = lit(Theme::surface, look_.brightness, appearance_);
            end.setAlphaF(static_cast<float>(0.26 * sheen));
            // The same colour at zero alpha, so the gradient varies in opacity and not in hue.
            QColor start = end;
            start.setAlpha(0);
            gradient.setColorAt(0, start);
            gradient.setColorAt(1, end);
            p.fillPath(shape, gradient);
        }
        if (d.border.alpha() > 0 && d.borderWidth > 0) {
            // Insetting by half the width keeps the stroke inside: a width of 2 is centred 1 point
            // in and covers 0 to 2.
            double half = d.borderWidth / 2;
            p.setPen(QPen(d.border, d.borderWidth));
            p.setBrush(Qt::NoBrush);
            p.drawPath(roundedShape(frame.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
        }
        p.setPen(d.text);
        std::optional<TextLine> line = content(p, d.text, weight_);
        if (line && d.underline > 0.001) {
            QColor underline = d.text;
            // Multiplies the text's own alpha, so the underline of translucent text is never
            // stronger than the text.
            underline.setAlphaF(static_cast<float>(underline.alphaF() * d.underline));
            p.fillRect(QRectF(line->left, line->baseline + Theme::ControlStates::underlineOffset, line->right - line->left, 1),
                       underline);
        }
        // The bands come after the content but on the same layer, so they fade and scale with it.
        paintBand(p, frame, radius, ringWidth, ringWidth, Theme::accentInk.color(appearance_), ring_.value());
        paintBand(p, frame, radius, glowWidth, glowWidth, Theme::accentEdge.color(appearance_), glow_.value());
        paintBand(p, frame, radius, actionRingGap + actionRingWidth, actionRingWidth,
                  Theme::selectedInk.color(appearance_), outsideRing_.value());
    }
    painter.save();
    double s = scale_.value();
    if (s != 1) {
        QPointF centre = frame.center();
        // Scales about the centre: 0.98 on a frame 100 wide draws each side in by 1 point.
        painter.translate(centre);
        painter.scale(s, s);
        painter.translate(-centre);
    }
    // Multiplied into the painter's opacity, so one set by the caller still counts.
    painter.setOpacity(painter.opacity() * std::clamp(d.opacity, 0.0, 1.0));
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

}  // namespace korvel::app::ui
