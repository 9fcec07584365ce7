#pragma once
// `SubtitledMenuStyle`: the style of the status menu, drawing an item's second line. An
// item whose text holds a line break ("Show Tips Again\nBrings back the one-time tips")
// shows its title in the menu's font and, under it, the rest in a smaller font and the
// secondary ink; every other item is drawn as the desktop's style draws it. Main thread only.

#include <QProxyStyle>
#include <QString>

namespace korvel::app {

class SubtitledMenuStyle final : public QProxyStyle {
public:
    SubtitledMenuStyle();
    // An item's text with its second line.
    static QString text(const QString& title, const QString& subtitle) { return title + QChar(u'\n') + subtitle; }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

}  // namespace korvel::app
