/*
 * Keeps an explanation and an optional help link for one info button. The button's content
 * function reads both when a bubble is built, so `set` reaches the next bubble, while one already
 * drawn keeps its text.
 */
#include "app/ui/help/tip_info.h"

#include <QHBoxLayout>

#include "app/client/app_message.h"
#include "app/store/tips/tips.h"
#include "app/ui/help/tip_why.h"

namespace korvel::app::ui {

TipInfo::TipInfo(const QString& why, std::optional<QUrl> help, bool sized, QWidget* parent)
    : QWidget(parent), why_(why), help_(std::move(help)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The `TipWhy` is made without a parent, since the bubble view takes it over as its child.
    button_ = new InfoButton(std::make_shared<HelpBubble>(), QString::fromStdString(localized("Why")), why_, sized,
                             [this] { return new TipWhy(why_, help_, TipWhy::maxHeight(nullptr)); }, this);
    row->addWidget(button_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TipInfo::set(const QString& why, std::optional<QUrl> help) {
    why_ = why;
    help_ = std::move(help);
    button_->setAccessibleDescription(why_);
}

std::optional<QUrl> tipHelp(const std::optional<ShownTip>& shown) {
    const Tip* tip = shown ? Tips::find(shown->tip) : nullptr;
    // No tip shown, an id that `find` does not know and a tip with an empty address all end here.
    if (!tip || tip->help.empty()) return std::nullopt;
    return QUrl(QString::fromStdString(tip->help));
}

}  // namespace korvel::app::ui
