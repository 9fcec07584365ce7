#pragma once
// Open at login: the shared model that the settings and onboarding switches show, over a
// login-item control. The application's login item is an XDG autostart entry, reached
// through the effects table. Main thread only; status reads may run elsewhere and are
// dropped when the model was pointed at another item meanwhile.

#include <functional>
#include <exception>
#include <memory>
#include <string>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/system/live_effects.h"
#include "app/support/defaults.h"
#include "app/support/log.h"

namespace korvel::app {

// A login item: its status, and turning it on or off (throws when that fails).
class LoginItemControl {
public:
    virtual ~LoginItemControl() = default;
    virtual ServiceStatus status() = 0;
    virtual void set(bool on) = 0;
};

// The application's own login item, through an effects table.
class MainAppLoginItem final : public LoginItemControl {
public:
    explicit MainAppLoginItem(LiveEffects live) : live_(std::move(live)) {}
    ServiceStatus status() override { return live_.loginItemStatus(); }
    void set(bool on) override {
        if (on)
            live_.registerLoginItem();
        else
            live_.unregisterLoginItem();
    }

private:
    LiveEffects live_;
};

class OpenAtLogin {
public:
    // The process's model, over the inert table until the application points it at its
    // own login item.
    static OpenAtLogin& shared();
    OpenAtLogin();

    std::shared_ptr<LoginItemControl> item;
    Observed<ServiceStatus> status{ServiceStatus::notRegistered};
    int looks = 0;  // counts reads and changes, so that a slow read can't undo a newer status

    // Where the first-launch default is remembered ("OpenAtLoginDefault").
    std::shared_ptr<Defaults> defaults;
    // Reports a failed change: what was tried, and why it failed; by default one log line.
    std::function<void(const std::string& what, const std::exception& error)> logFailed =
        [](const std::string& what, const std::exception& error) {
            appLog("korvel: " + what + ": " + error.what());
        };

    // Points the model at a control and shows its status at once.
    void use(std::shared_ptr<LoginItemControl> control);
    // Switches the login item on or off; a refusal is logged, and the status shows what
    // the system really did.
    void set(bool on);
    // On the first launch only (per user): switches Open at Login on. A failed switch is
    // not tried again, and a user who switched it off later keeps it off.
    void applyDefault();
    // Reads the status again through `read` (by default on a thread of its own); a read
    // that ends after a newer read, a switch or `use` changes nothing.
    Task<void> refresh();
    std::function<Async<ServiceStatus>(std::shared_ptr<LoginItemControl>)> read;
};

}  // namespace korvel::app
