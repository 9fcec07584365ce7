/*
 * Caps the thread count of Qt's application-wide pool at one.
 */
#include "app/ui/kit/paint/fill_threads.h"

#include <QThreadPool>

namespace korvel::app::ui {

void fillOnOneThread() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

}  // namespace korvel::app::ui
