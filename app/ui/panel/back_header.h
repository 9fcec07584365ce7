#pragma once
// `BackHeader`: the first row of a panel sub-page, itself the way back: a full-width row
// with a left chevron chip and the page's title. Pressing it runs `back`; with `cancel`,
// Escape anywhere in its window presses it too while it is shown. Accessibility reads it
// as the button "Back" with the page's name as its value. With an outset the row reaches
// past its container's inset on those edges (the chip lines up with the container's
// content) and takes only the height of an icon button in the layout, drawn 4 points past
// it at top and bottom. Main thread only.

#include <functional>

#include <QLayoutItem>

#include "app/ui/kit/controls/rows.h"

class QBoxLayout;

namespace korvel::app {

class BackHeader final : public ui::BackRow {
public:
    BackHeader(const QString& title, QString name, Qt::Edges outset, bool cancel, std::function<void()> back,
               QWidget* parent = nullptr);

    // Adds the row to a layout with its outsets.
    void addTo(QBoxLayout* layout);
    // How far the row reaches past its layout cell on each edge (left, top, right, bottom).
    QMargins outsets() const;

    QString accessibleText() const override;
    QString accessibleValue() const override { return name_; }

private:
    QString name_;
    Qt::Edges outset_;
};

}  // namespace korvel::app
