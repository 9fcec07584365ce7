#include "tests/app/ui/kit/kit_fixture.h"

#include <QTest>

namespace korvel::app::ui::testing {

bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    window.raise();
    // Generous bounds: a loaded machine may take a while to map the window.
    return QTest::qWaitForWindowExposed(&window, 60000) && QTest::qWaitForWindowActive(&window, 60000);
}

}  // namespace korvel::app::ui::testing
