#pragma once
// A line (or a wrapped paragraph) of text the panel draws in a theme swatch, so that it
// follows the window's appearance: the captions, readouts, names and status lines. Main
// thread only.

#include <QWidget>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app {

class InkText : public QWidget {
public:
    enum class Cut { tail, middle, wrap };

    InkText(QString text, double size, ui::Theme::Swatch ink = ui::Theme::inkSecondary,
            QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setInk(const ui::Theme::Swatch& ink);
    void setWeight(QFont::Weight weight);
    void setCut(Cut cut);
    void setAlignment(Qt::Alignment align);
    // Digits of one width (readouts).
    void setMonospacedDigits(bool on);
    // A fixed width for the text's box (none: as wide as the text).
    void setBoxWidth(std::optional<int> width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return cut_ == Cut::wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;
    QString text_;
    double size_;
    ui::Theme::Swatch ink_;
    QFont::Weight weight_;
    Cut cut_ = Cut::tail;
    Qt::Alignment align_ = Qt::AlignLeft | Qt::AlignVCenter;
    bool monospaced_ = false;
    std::optional<int> boxWidth_;
};

}  // namespace korvel::app
