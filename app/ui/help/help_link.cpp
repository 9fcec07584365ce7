/*
 * Hands the link's address to a replaceable opener on activation, and only then checks it, so a
 * link with a refused address is still drawn but does nothing.
 */
#include "app/ui/help/help_link.h"

#include <QDesktopServices>

#include "app/client/app_message.h"

namespace korvel::app::ui {

HelpLink::HelpLink(QUrl url, QWidget* parent)
    : TextLink(QString::fromStdString(localized("korvel Help")), true, parent), url_(std::move(url)) {
    setAccessibleName(QString::fromStdString(localized("korvel Help")));
    onActivate = [this] {
        if (opens(url_)) opener()(url_);
    };
}

bool HelpLink::opens(const QUrl& url) {
    return url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty();
}

// Returned by reference: assigning to it changes how all links open.
std::function<void(const QUrl&)>& HelpLink::opener() {
    static std::function<void(const QUrl&)> open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return open;
}

}  // namespace korvel::app::ui
