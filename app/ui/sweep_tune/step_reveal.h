#pragma once
// How the Sweep Tune window moves from one step to the next: the step that goes fades
// out, then the step that comes fades in while sliding 6 points down into place (only
// fading under reduced motion). It runs on the window's frame source; a hidden window
// changes step at once. Main thread only.

#include <QPointer>

#include "app/ui/kit/motion/frame_source.h"
#include "app/ui/kit/motion/motion.h"

class QLabel;
class QStackedWidget;
class QWidget;

namespace korvel::app {

class StepReveal {
public:
    explicit StepReveal(QStackedWidget* pages) : pages_(pages) {}
    ~StepReveal();
    // Shows the page at `index`, moving from the page shown now.
    void show(int index);
    bool moving() const { return frames_.active(); }
    // The picture of the page going, while it fades.
    QLabel* leaving() const { return leaving_; }

private:
    bool frame(double now);
    void finish();

    QStackedWidget* pages_;
    QPointer<QLabel> leaving_;
    QPointer<QWidget> entering_;
    ui::Transition transition_;
    double start_ = 0;
    ui::FrameSource::Subscription frames_;
};

}  // namespace korvel::app
