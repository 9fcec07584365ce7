#pragma once
// `TipWhy`: what a tip's "Why" bubble shows: the explanation in a column 240 points wide
// (wrapping, always at its full height, in the full ink), then, when the tip has a help
// page, the help link; 14 points of padding all round. Its height is limited to
// `maxHeight`, the content kept at the top: an explanation taller than that runs past the
// lower edge and never scrolls. `WrappedText` is its paragraph, which bubbles' other
// contents use too. Main thread only.

#include <optional>

#include <QUrl>
#include <QWidget>

#include "app/ui/kit/theme/theme.h"

class QScreen;

namespace korvel::app::ui {

class HelpLink;

// A paragraph in a swatch that wraps to its width and asks for the height it needs.
class WrappedText final : public QWidget {
public:
    WrappedText(QString text, double size, Theme::Swatch ink, QFont::Weight weight = QFont::Normal,
                QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;
    QString text_;
    double size_;
    Theme::Swatch ink_;
    QFont::Weight weight_;
};

class TipWhy final : public QWidget {
public:
    static constexpr int width = 240;

    TipWhy(const QString& why, std::optional<QUrl> help, int maxHeight, QWidget* parent = nullptr);

    // The height limit of a tip bubble on a screen (none: the main screen): half the
    // screen's available height, or 400 points without any screen, less twice the edge
    // spacing.
    static int maxHeight(const QScreen* screen);
    // The same for a screen's available height.
    static int maxHeightFor(std::optional<int> availableHeight);

    const WrappedText& why() const { return *why_; }
    HelpLink* link() const { return link_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int natural() const;
    WrappedText* why_;
    HelpLink* link_ = nullptr;
    int maxHeight_;
};

}  // namespace korvel::app::ui
