#include "tests/app/ui/kit/kit_fixture.h"

#include <QTest>

namespace korvel::app::ui::testing {

bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    window.raise();
    return QTest::qWaitForWindowExposed(&window) && QTest::qWaitForWindowActive(&window);
}

}  // namespace korvel::app::ui::testing
