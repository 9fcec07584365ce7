// Quitting: asked of the update and the draft first, then the store's own work ends
// and the daemon is stopped before the application is told it may go.
#include "app/desktop/app_delegate.h"

#include "app/store/domains/editing_domain.h"
#include "app/store/domains/quit_domain.h"
#include "app/store/eq_store.h"
#include "app/updates/updates.h"

namespace korvel::app {

using namespace std::chrono_literals;

void AppDelegate::terminate() {
    if (shouldTerminate() == TerminateReply::now) replyToTerminate(true);
}

AppDelegate::TerminateReply AppDelegate::shouldTerminate() {
    if (launched) {
        switch (store().outside.updates->installing()) {
            case UpdateInstall::State::updating: return TerminateReply::cancel;
            case UpdateInstall::State::replacing: return TerminateReply::now;
            case UpdateInstall::State::idle: break;
        }
    }
    if (quitting) return TerminateReply::cancel;
    if (!launched) {
        // Whether a service of the daemon's is left to stop is asked off the main thread:
        // a slow or stopped user manager never holds the window.
        quitting = true;
        jobs_.emplace_back(spawn(main_, quitBeforeLaunch()));
        return TerminateReply::later;
    }
    EQStore& s = store();
    s.outside.updates->appWillQuit();
    if (s.editing.hasChanges()) {
        if (s.editing.leaveQuestion().peek()) return TerminateReply::cancel;
        s.editing.leave(life_.weak([this] {
                    if (!quitting) startQuitting();
                }),
                life_.weak([this] { replyToTerminate(false); }));
        return TerminateReply::later;
    }
    startQuitting();
    return TerminateReply::later;
}

void AppDelegate::startQuitting() {
    quitting = true;
    jobs_.emplace_back(spawn(main_, stopForQuit()));
}

void AppDelegate::willTerminate() {
    if (!launched) return;
    store().editing.sendEdits();
    analytics->saveQueue();
}

Task<void> AppDelegate::quitBeforeLaunch() {
    auto status = live.agentStatus(SystemdAgent::unit(zovAgentPlist(setup_.base.port(kZovDefaultPort))));
    if (co_await std::move(status) == ServiceStatus::enabled) {
        co_await stopForQuit();
        co_return;
    }
    replyToTerminate(true);
}

Task<void> AppDelegate::stopForQuit() {
    auto supervisor = daemon;
    if (store_) {
        // The store ends its own work first (a room measurement gets 3 s), then stops the daemon.
        auto quitting = store_->quit.quitWithin(3s, [supervisor] { return supervisor->stop(); });
        co_await std::move(quitting);
    } else {
        co_await supervisor->stop();
    }
    // The store's loop ends with the daemon it followed.
    storeLoop_.cancel();
    replyToTerminate(true);
}

}  // namespace korvel::app
