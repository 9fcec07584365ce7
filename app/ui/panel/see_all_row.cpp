/*
 * Measures and paints a row of two stacked text lines with a chevron at the right. `frameSize` and
 * `paintContent` share the same insets, gap and chevron size, so a change to one needs the same
 * change in the other, or the text no longer fits the space reserved for it.
 */
#include "app/ui/panel/see_all_row.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app {

namespace {

QFont lineFont() { return ui::Theme::font(ui::Theme::TextSize::small); }

double lineHeight(const QFont& font) { return QFontMetricsF(font).height(); }

}  // namespace

SeeAllRow::SeeAllRow(QString title, QString line, QWidget* parent)
    : ui::RaisedRow(title, 0, parent), title_(std::move(title)), line_(std::move(line)) {
    setAccessibleName(title_);
    setAccessibleDescription(line_);
}

QSizeF SeeAllRow::frameSize() const {
    // The lines use different fonts, so each is measured in its own; the wider one sets the row's
    // width.
    const double text = std::max(QFontMetricsF(font()).horizontalAdvance(title_),
                                 QFontMetricsF(lineFont()).horizontalAdvance(line_));
    const double width = 2 * across + text + ui::Theme::Space::section + ui::Theme::TextSize::micro;
    // Rounded up, so that a fractional text size is not cut short by a pixel.
    return QSizeF(std::ceil(width), std::ceil(2 * down + lineHeight(font()) + between + lineHeight(lineFont())));
}

std::optional<ui::TextLine> SeeAllRow::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                    std::optional<QFont::Weight>, const ui::ControlPhase&) {
    const ui::Appearance look = ui::Appearances::of(this);
    const QRectF inside = frame.adjusted(across, down, -across, -down);
    const double chevron = ui::Theme::TextSize::micro;
    // Keeps the words clear of the chevron and the gap before it.
    const QRectF words = inside.adjusted(0, 0, -(chevron + ui::Theme::Space::section), 0);
    // The two lines, centred together in the row's height.
    const double first = lineHeight(painter.font()), second = lineHeight(lineFont());
    const double top = inside.center().y() - (first + between + second) / 2;
    painter.setPen(text);
    // The title has to be drawn before the font changes below, as it uses the font the painter
    // arrived with. Its line, not the second one's, is what the caller gets back.
    const ui::TextLine shown = ui::drawLine(painter, QRectF(words.left(), top, words.width(), first), title_);
    painter.setFont(lineFont());
    painter.setPen(ui::Theme::inkSecondary.color(look));
    ui::drawLine(painter, QRectF(words.left(), top + first + between, words.width(), second), line_);
    ui::Icons::paint(painter, ui::Icon::deeper,
                     QRectF(inside.right() - chevron, inside.center().y() - chevron / 2, chevron, chevron),
                     ui::Theme::accentInk.color(look));
    return shown;
}

}  // namespace korvel::app
