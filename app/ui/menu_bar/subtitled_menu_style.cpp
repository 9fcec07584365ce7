/*
 * Gives menu items with a line break in their text a second line, in two steps that must agree:
 * `sizeFromContents` makes the room and `drawControl` fills it. Both ask `lines` whether an item
 * has two lines and measure the second with the font from `smaller`. Items that `lines` turns down
 * go to the base style unchanged. A two-line item is painted by the base style in three passes:
 * the empty item, then the title, then the subtitle.
 */
#include "app/ui/menu_bar/subtitled_menu_style.h"

#include <optional>

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionMenuItem>

namespace korvel::app {

namespace {

// An item's title, second line and shortcut (what QMenu puts after a tab).
struct Lines {
    QString title, subtitle, shortcut;
};

std::optional<Lines> lines(const QStyleOptionMenuItem& item) {
    const qsizetype cut = item.text.indexOf(u'\n');
    // Separators and items that open a submenu are not `Normal`, so they stay with the base style
    // even if their text has a line break.
    if (cut < 0 || item.menuItemType != QStyleOptionMenuItem::Normal) return std::nullopt;
    Lines out{item.text.left(cut), item.text.mid(cut + 1), {}};
    // The shortcut comes at the end of the whole text, so it lands in the second line:
    // "Title\nMore\tCtrl+T" gives "Title", "More" and "\tCtrl+T". The tab is kept so that the
    // title and shortcut can be joined again as an ordinary item text.
    if (const qsizetype tab = out.subtitle.indexOf(u'\t'); tab >= 0) {
        out.shortcut = out.subtitle.mid(tab);
        out.subtitle.truncate(tab);
    }
    return out;
}

QFont smaller(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

}  // namespace

SubtitledMenuStyle::SubtitledMenuStyle() : QProxyStyle(nullptr) {}

QSize SubtitledMenuStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                           const QWidget* widget) const {
    QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* item = type == CT_MenuItem ? qstyleoption_cast<const QStyleOptionMenuItem*>(option) : nullptr;
    if (auto two = item ? lines(*item) : std::nullopt) {
        // The menu measured the text as one line: the title's line, and the second under it.
        const QFontMetrics small(smaller(item->font));
        out.setHeight(out.height() + small.height());
        const QFontMetrics regular(item->font);
        // Only the excess of the second line over the title is added, and the width is never
        // reduced: a subtitle of 160 over a title of 100 asks for 60 more than the measured width.
        const int wanted = small.horizontalAdvance(two->subtitle) - regular.horizontalAdvance(two->title);
        if (wanted > 0) out.setWidth(std::max(out.width(), size.width() + wanted));
    }
    return out;
}

void SubtitledMenuStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    const auto* item = element == CE_MenuItem ? qstyleoption_cast<const QStyleOptionMenuItem*>(option) : nullptr;
    const auto two = item ? lines(*item) : std::nullopt;
    if (!two) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The whole item without text: its ground, its highlight and its tick.
    QStyleOptionMenuItem whole(*item);
    // The copy keeps the selected and checked state, which the passes for the text drop.
    whole.text.clear();
    QProxyStyle::drawControl(element, &whole, painter, widget);
    // Then each line as a text-only item of one line's height, over that ground.
    const bool selected = item->state & State_Selected;
    const QFontMetrics small(smaller(item->font));
    // For an item of rows 0 to 39 and a small font 14 high, this is 16: the title gets rows 0 to
    // 23 and the subtitle rows 20 to 39. The four shared rows draw the lines closer together.
    const int second = small.height() + 2;
    auto line = [&](const QString& text, QRect rect, QFont font, QColor ink) {
        QStyleOptionMenuItem one(*item);
        one.rect = rect;
        one.text = text;
        one.font = font;
        // Left selected or checkable, each line could paint the highlight or the tick again over
        // what is already there.
        one.state &= ~State_Selected;
        one.checkType = QStyleOptionMenuItem::NotCheckable;
        one.checked = false;
        // Styles differ in the group and role they take a menu's text colour from, so the ink is
        // set in all of these.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
                one.palette.setColor(group, role, ink);
        QProxyStyle::drawControl(element, &one, painter, widget);
    };
    const QPalette& palette = item->palette;
    const bool enabled = item->state & State_Enabled;
    // Disabled is tested before selected, so a highlighted disabled item keeps the disabled ink.
    const QColor ink = !enabled  ? palette.color(QPalette::Disabled, QPalette::Text)
                       : selected ? palette.color(QPalette::HighlightedText)
                                  : palette.color(QPalette::Text);
    QColor quiet = ink;
    quiet.setAlphaF(0.62);
    QRect top = item->rect, bottom = item->rect;
    top.setBottom(item->rect.bottom() - second);
    bottom.setTop(top.bottom() - 3);
    line(two->title + two->shortcut, top, item->font, ink);
    line(two->subtitle, bottom, smaller(item->font), quiet);
}

}  // namespace korvel::app
