#pragma once
// One model found by the headphone search: its name and, below it, who measured it; a
// small turning arc at the trailing edge while its correction is being installed. The
// whole row is its button; under the pointer it lies on a faint rounded fill. Main thread
// only.

#include <QString>

#include "app/ui/kit/controls/control.h"
#include "app/wire/headphone.h"

namespace korvel::app {

class HeadphoneRow final : public ui::Control {
public:
    static constexpr double height = 42;

    HeadphoneRow(Headphone headphone, QWidget* parent = nullptr);
    const Headphone& headphone() const { return headphone_; }
    void setInstalling(bool installing);
    bool installing() const { return installing_; }
    QSizeF frameSize() const override;
    QString accessibleText() const override;

protected:
    ui::ControlLook look(const ui::ControlPhase& phase) const override;
    double radius() const override { return ui::Theme::Radius::row; }
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                             std::optional<QFont::Weight> weight, const ui::ControlPhase& phase) override;

private:
    Headphone headphone_;
    bool installing_ = false;
};

}  // namespace korvel::app
