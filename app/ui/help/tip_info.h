#pragma once
// `TipInfo`: the "Why" button beside a tip: an info button with a bubble of its own whose
// content is the tip's explanation and its help link. Main thread only.

#include <optional>

#include <QUrl>

#include "app/store/tip_windows.h"
#include "app/ui/help/info_button.h"

namespace korvel::app::ui {

class TipInfo final : public QWidget {
public:
    TipInfo(const QString& why, std::optional<QUrl> help, bool sized, QWidget* parent = nullptr);
    // A new explanation for the same button (its bubble stays as it is).
    void set(const QString& why, std::optional<QUrl> help);
    InfoButton& button() const { return *button_; }
    const QString& why() const { return why_; }

private:
    QString why_;
    std::optional<QUrl> help_;
    InfoButton* button_;
};

// The help page a shown tip links to (none: no tip, or a tip without one).
std::optional<QUrl> tipHelp(const std::optional<ShownTip>& shown);

}  // namespace korvel::app::ui
