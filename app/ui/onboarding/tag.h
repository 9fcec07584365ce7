#pragma once
// A small rounded label in the caption size and the quieter ink, on a faint fill.

#include <QString>
#include <QWidget>

namespace korvel::app::ui {

class Tag : public QWidget {
public:
    Tag(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace korvel::app::ui
