// Quitting and restarting the application, the store's side.
#include "app/store/domains/quit_domain.h"

#include "app/redaction/failure_note.h"
#include "app/store/domains/band_solo.h"
#include "app/store/domains/messages_domain.h"

namespace korvel::app {

QuitDomain::QuitDomain(StoreShared& shared, MessagesDomain& messages, BandSolo& solo)
    : shared_(shared), messages_(messages), solo_(solo) {}

Task<void> QuitDomain::quitWithin(Executor::Duration within, std::function<Task<void>()> stopDaemon) {
    quitting_ = true;
    // Nothing more is sent for auditions: the daemon ends them with the connection.
    solo_.stop();
    if (finishMeasurement) {
        auto finishing = finishMeasurement(within);
        co_await std::move(finishing);
    }
    auto stopping = stopDaemon();
    co_await std::move(stopping);
}

void QuitDomain::relaunch() {
    if (!tryRelaunch()) messages_.putError(AppMessage::make(AppText::relaunchFailed));
}

bool QuitDomain::tryRelaunch() {
    try {
        startRelauncher();
    } catch (const std::exception& e) {
        // Its kind and code only: a description may carry a path or a name.
        shared_.logLine("korvel: starting the relaunch helper: " + FailureNote::why(e, FailureNote::identity()));
        return false;
    }
    quit();
    return true;
}

}  // namespace korvel::app
