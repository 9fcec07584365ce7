#pragma once
// `SaveSpinner`: the small turning arc beside Save while a save or discard runs. It turns
// once a second on its window's frame source, only while it is shown; under reduced motion
// the arc stands still. It takes no input and is read as "Saving" by accessibility.
// Main thread only.

#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"

namespace korvel::app::ui {

class SaveSpinner final : public QWidget {
public:
    static constexpr int side = 16;  // the small control size

    explicit SaveSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side, side}; }
    // The arc's turn now, in degrees clockwise from the top.
    double turn() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    FrameSource::Subscription frames_;
    double started_ = 0;
};

}  // namespace korvel::app::ui
