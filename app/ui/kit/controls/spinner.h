#pragma once
// `Spinner`: the small circular progress indicator, a faint ring with a quarter of it in
// the secondary ink turning once a second on its window's frame source, only while it is
// shown; under reduced motion the arc stands still. It takes no clicks and is read by
// accessibility as the label it was given ("Checking…"). Main thread only.

#include <QString>
#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"

namespace korvel::app::ui {

class Spinner final : public QWidget {
public:
    static constexpr int side = 16;  // the small control size

    explicit Spinner(const QString& label, QWidget* parent = nullptr);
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
