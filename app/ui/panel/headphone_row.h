#pragma once
// One model found by the headphone search: its name and, below it, who measured it; a
// small arc at the trailing edge while its correction is being installed, turning once a
// second on the window's frame source while the row is shown (standing still under
// reduced motion). The whole row is its button; under the pointer it lies on a faint
// rounded fill. Main thread only.

#include <QString>

#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/motion/frame_source.h"
#include "app/wire/headphone.h"

namespace korvel::app {

class HeadphoneRow final : public ui::Control {
public:
    static constexpr double height = 42;

    HeadphoneRow(Headphone headphone, QWidget* parent = nullptr);
    const Headphone& headphone() const { return headphone_; }
    void setInstalling(bool installing);
    bool installing() const { return installing_; }
    // The arc's turn now, in degrees clockwise from the top (0 while not installing).
    double turn() const;
    // Whether the arc asks for frames.
    bool turning() const { return frames_.active(); }
    QSizeF frameSize() const override;
    QString accessibleText() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    ui::ControlLook look(const ui::ControlPhase& phase) const override;
    double radius() const override { return ui::Theme::Radius::row; }
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                             std::optional<QFont::Weight> weight, const ui::ControlPhase& phase) override;

private:
    Headphone headphone_;
    // Turns the arc while installing and shown; stops otherwise.
    void spin();

    bool installing_ = false;
    ui::FrameSource::Subscription frames_;
    double started_ = 0;
};

}  // namespace korvel::app
