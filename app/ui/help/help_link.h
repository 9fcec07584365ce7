#pragma once
// `HelpLink`: the small text link "korvel Help" with a chevron that opens a help page in
// the user's browser. Accessibility reads it as a link. Only https pages open: a help page
// comes from the tips catalogue or a preset, and nothing else may steer what is launched.
// Main thread only.

#include <functional>

#include <QUrl>

#include "app/ui/kit/controls/rows.h"

namespace korvel::app::ui {

class HelpLink final : public TextLink {
public:
    HelpLink(QUrl url, QWidget* parent = nullptr);
    const QUrl& url() const { return url_; }
    QAccessible::Role accessibleRole() const override { return QAccessible::Link; }

    // Whether a page may be opened: https with a host.
    static bool opens(const QUrl& url);
    // How pages open (the desktop's browser by default; tests record them instead).
    static std::function<void(const QUrl&)>& opener();

private:
    QUrl url_;
};

}  // namespace korvel::app::ui
