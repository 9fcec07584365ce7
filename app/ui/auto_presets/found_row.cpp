/*
 * Gives a candidate its title and detail line, both for accessibility and for painting. The
 * accessible name always holds the whole text, while painting cuts each line to the width at hand,
 * the title through `shownTitle`.
 */
#include "app/ui/auto_presets/found_row.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QPainter>

#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

// The base class is built before `found_`, so its title must come from the parameter. After the
// move only `found_` may be read, as the body does.
FoundRow::FoundRow(AutoPresetsList::Found found, double height, QWidget* parent)
    : ListRow(qs(found.typed ? AutoPresetsList::Found::use(found.scope, found.name) : found.name), false, false, height,
              parent),
      found_(std::move(found)) {
    setObjectName(qs(found_.id()));
    setAccessibleName(qs(found_.typed ? AutoPresetsList::Found::use(found_.scope, found_.name) : found_.name) + ", " +
                      qs(found_.kind()));
}

QString FoundRow::shownTitle(double width) const {
    const QFontMetricsF metrics(Theme::font(Theme::TextSize::body));
    if (!found_.typed) return metrics.elidedText(qs(found_.name), Qt::ElideRight, width);
    const QString whole = qs(AutoPresetsList::Found::use(found_.scope, found_.name));
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    // The sentence is made once more with a placeholder for the name, to learn where the name
    // stands. For a sentence starting Use "name", `at` is 5; the placeholder is a single QChar, so
    // `after` starts at 6 with the closing quote.
    const QString frame = qs(AutoPresetsList::Found::use(found_.scope, "\uFFFC"));
    const int at = frame.indexOf(QChar(0xFFFC));
    if (at < 0) return metrics.elidedText(whole, Qt::ElideRight, width);
    const QString before = frame.left(at), after = frame.mid(at + 1);
    const double room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
    // When the fixed words alone exceed the width, the room would be negative, so it is held at 0.
    return before + metrics.elidedText(qs(found_.name), Qt::ElideRight, std::max(0.0, room)) + after;
}

std::optional<TextLine> FoundRow::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                               std::optional<QFont::Weight>, const ControlPhase&) {
    const QRectF box = frame.adjusted(ListRow::inset, 0, -ListRow::inset, 0);
    const QFont body = Theme::font(Theme::TextSize::body), small = Theme::font(Theme::TextSize::small);
    const QFontMetricsF top(body), under(small);
    const double height = top.height() + 2 + under.height();
    // Both lines are centred as one block with a gap of 2. Line heights of 16 and 13 make 31,
    // which starts 5.5 below the top of a box 42 high. `drawText` takes a baseline, hence the
    // added ascents.
    const double y = box.center().y() - height / 2;
    painter.save();
    painter.setFont(body);
    painter.setPen(text);
    painter.drawText(QPointF(box.left(), y + top.ascent()), shownTitle(box.width()));
    painter.setFont(small);
    painter.setPen(Theme::inkSecondary.color(appearance()));
    painter.drawText(QPointF(box.left(), y + top.height() + 2 + under.ascent()),
                     under.elidedText(qs(found_.kind()), Qt::ElideRight, box.width()));
    painter.restore();
    return std::nullopt;
}

}  // namespace korvel::app::ui
