#pragma once
// `QuitDomain`: the store's side of ending the application: quitting (no more audition
// work, a running room measurement given its time, then the daemon stopped) and restarting
// through the relaunch helper, with the hooks the application injects for both. Main
// thread only.

#include <functional>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/store_shared.h"

namespace korvel::app {

class BandSolo;
class MessagesDomain;

class QuitDomain {
public:
    QuitDomain(StoreShared& shared, MessagesDomain& messages, BandSolo& solo);
    QuitDomain(const QuitDomain&) = delete;
    QuitDomain& operator=(const QuitDomain&) = delete;

    // True once quitting began: the band solo sends nothing more.
    bool quitting() const { return quitting_; }
    // Waits for the room measurement the store started, at most the given time; unset:
    // none was started.
    std::function<Task<void>(Executor::Duration)> finishMeasurement;
    // Injected: starting the relaunch helper (may throw), and quitting the application.
    std::function<void()> startRelauncher;
    std::function<void()> quit;

    // No more audition work, a running room measurement given at most `within` to finish,
    // then the daemon stopped.
    Task<void> quitWithin(Executor::Duration within, std::function<Task<void>()> stopDaemon);
    // Restarts the application through the relaunch helper; when it cannot start, says so.
    void relaunch();
    // The same, saying nothing but the log line: false when the helper could not start,
    // and the application then keeps running (a caller with its own sentence for that).
    bool tryRelaunch();

private:
    StoreShared& shared_;
    MessagesDomain& messages_;
    BandSolo& solo_;
    bool quitting_ = false;
};

}  // namespace korvel::app
