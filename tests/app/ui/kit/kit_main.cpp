// The main of the control kit's tests: a widgets application on an X server of its own
// (Xvfb), so that clicks, keys, focus and drawing take the road a user's do.
#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "tests/app/virtual_display.h"

int main(int argc, char** argv) {
    korvel::app::testing::VirtualDisplay display;
    if (!korvel::app::testing::useDisplay(display)) return 1;
    QApplication app(argc, argv);
    // The same look on every machine: the fixed fonts of the references and no desktop theme.
    QApplication::setStyle("Fusion");
    QApplication::setFont(QFont("DejaVu Sans", 9));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
