#pragma once
// A block of wrapped text in one swatch and font, aligned as asked; a balanced one narrows
// its lines until they are about equally long (never taking more lines than at the full
// width). Main thread only.

#include <QString>
#include <QWidget>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

class PageText : public QWidget {
public:
    PageText(const QString& text, Theme::Swatch ink, QFont font, Qt::Alignment align = Qt::AlignHCenter,
            bool balanced = false, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setInk(Theme::Swatch ink);

    // The narrowest width, within half a point plus one, at which `text` takes no more
    // lines than at `width`; `width` itself when it is 0.5 or less.
    static double balancedWidth(const QString& text, const QFont& font, double width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF box(double width) const;
    QString text_;
    Theme::Swatch ink_;
    Qt::Alignment align_;
    bool balanced_;
};

}  // namespace korvel::app::ui
