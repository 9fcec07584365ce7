#pragma once
// The application's marks, drawn rather than loaded: the status item's icon follows the
// equaliser (on, bypassed) and clipping.

#include <QImage>

namespace korvel::app {

struct Brand {
    // Three slider bars with their knobs; outlined when the equaliser is off, with a red
    // dot while clipping. Square, `size` pixels, on a transparent ground.
    static QImage menuBarIcon(bool enabled, bool clipping, int size = 44);
};

}  // namespace korvel::app
