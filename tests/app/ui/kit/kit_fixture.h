#pragma once
// What the kit's tests share: a window with a manual frame clock (so motion settles
// without waiting), a forced appearance, and the face colour the controls sit on.

#include <memory>

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui::testing {

// A window painted with the panel's face, in a forced appearance, on a manual clock.
class Face : public QWidget {
public:
    explicit Face(Appearance appearance = Appearance::light) {
        Appearances::force(this, appearance);
        FrameSource::install(this, &clock);
        setAttribute(Qt::WA_OpaquePaintEvent);
        QFont font("DejaVu Sans");
        font.setPixelSize(13);
        setFont(font);
    }
    // The children go first: their motion is still subscribed to the clock.
    ~Face() override { qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly)); }
    ManualFrameSource clock;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Theme::surface.color(Appearances::of(this)));
    }
};

// Shows a window and waits until the X server has it exposed and active (keyboard focus
// needs an active window).
bool showActive(QWidget& window);

}  // namespace korvel::app::ui::testing
