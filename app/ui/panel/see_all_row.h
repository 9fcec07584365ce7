#pragma once
// `SeeAllRow`: the last row of the sound drawer, on the raised row's look: "See all
// plugins" over a smaller, muted second line that says where they are managed, and a
// chevron at the trailing edge. Pressing it is its owner's business. Main thread only.

#include <QString>

#include "app/ui/kit/controls/rows.h"

namespace korvel::app {

class SeeAllRow final : public ui::RaisedRow {
public:
    static constexpr double across = 8, down = 6;  // the inset of a sound card's row
    static constexpr double between = 1;           // between the two lines

    SeeAllRow(QString title, QString line, QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    const QString& line() const { return line_; }
    QSizeF frameSize() const override;

protected:
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                             std::optional<QFont::Weight> weight, const ui::ControlPhase& phase) override;

private:
    QString title_, line_;
};

}  // namespace korvel::app
