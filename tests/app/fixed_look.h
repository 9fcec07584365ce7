#pragma once
// The same look on every machine for the window tests and benches: Qt's own style, no
// desktop theme, and the fixed fonts the reference images were drawn with.

#include <QApplication>
#include <QFont>

namespace korvel::app::testing {

// Once the application object exists.
inline void useFixedLook() {
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("DejaVu Sans", 9));
}

}  // namespace korvel::app::testing
