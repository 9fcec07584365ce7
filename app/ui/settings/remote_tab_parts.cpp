/*
 * Builds small widgets of the Remote tab, partly out of settings_kit's InkLabel and button. What
 * the functions make has no parent yet, so it belongs to the caller until a layout takes it over.
 */
#include "app/ui/settings/remote_tab_parts.h"

#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>

namespace korvel::app::settings::remote_parts {

InkLabel* small(const QString& text, Theme::Swatch ink) {
    return new InkLabel(text, ink, Theme::TextSize::small);
}

InkLabel* selectable(InkLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget* switchBeside(QWidget* left, ui::Binding<bool> on, const QString& name, const QString& id) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Layout::rowGap2);
    // The stretch of 1 gives left the spare width, which keeps the switch at the row's end.
    line->addWidget(left, 1);
    auto* toggle = new ui::OnOffSwitch(std::move(on), false);
    toggle->setObjectName(id);
    toggle->setAccessibleName(name);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

// "Copy link", or "Copied" just after a copy, at the width of the wider.
ActionButton* copyLinkButton(bool copied, std::function<void()> action) {
    auto* made = button(copied ? "Copied" : "Copy link", ActionButton::Kind::outline, "remote.pairing.copy");
    QFontMetricsF metrics(Theme::font(Theme::TextSize::body));
    // Both words are measured whichever one shows, so the button keeps its width when a copy swaps
    // them. The sum is rounded up, since the int cast alone would cut off a fraction of a pixel.
    const double wider = std::max(metrics.horizontalAdvance("Copy link"), metrics.horizontalAdvance("Copied"));
    made->setMinimumWidth(static_cast<int>(std::ceil(wider + 2 * ActionButton::padding(Layout::buttonHeight))));
    made->onActivate = std::move(action);
    return made;
}

}  // namespace korvel::app::settings::remote_parts
