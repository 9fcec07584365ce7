#pragma once
// A change of content drawn as a crossfade: a picture of part of a window, taken just
// before the change, fades out over the new content while the widgets that changed fade
// in, each on its own motion, frame by frame on the window's frame source. Starting again
// mid-way takes the picture of what is drawn then. Main thread only.

#include <vector>

#include <QPointer>
#include <QRect>

#include "app/ui/kit/motion/animated.h"

class QWidget;

namespace korvel::app::ui {

class Crossfade {
public:
    Crossfade() = default;
    Crossfade(const Crossfade&) = delete;
    Crossfade& operator=(const Crossfade&) = delete;
    ~Crossfade();

    // Takes the picture of `area` (in `host`'s coordinates) as `host` draws it now, before
    // the content changes (none for an empty area: nothing fades out).
    void capture(QWidget* host, const QRect& area);
    // After the change: the picture fades out on `out` while each of `incoming` fades in on
    // `in`; with immediate motions the change shows at once.
    void run(const std::vector<QWidget*>& incoming, const Motion& out, const Motion& in);
    // Ends the crossfade at once, leaving the new content.
    void finish();

    bool moving() const { return out_.moving() || in_.moving(); }
    // The picture's opacity (0 once gone) and the incoming widgets' opacity (1 once in).
    double outgoing() const { return picture_ ? 1 - out_.value() : 0; }
    double incoming() const { return in_.value(); }

private:
    void frame();
    QPointer<QWidget> picture_;
    std::vector<QPointer<QWidget>> incoming_;
    Animated out_{1}, in_{1};
};

}  // namespace korvel::app::ui
