#pragma once
// Software updates. An update replaces the application together with the daemon that
// runs from it, so before an update framework may install, `UpdateInstall` gets the
// application ready, holds the daemon's writes, waits for the writes on their way and
// stops the daemon within a budget, or gives the install up and starts the daemon again.
// `UpdateFlow` ties the installer to the framework's parked install question, and
// `AppUpdates` wraps a framework behind `Updating`, gating its two install questions.
//
// A korvel installed as a package of the system updates through its package manager
// (`PackageUpdates`, over PackageKit), and one inside a Flatpak through the Flatpak portal
// (`FlatpakUpdates`); both check what they install themselves. Any other korvel (a build
// tree, a copy) has no framework: no `AppUpdates` is made, or it is
// not `ready`, and the store keeps the inert updater (it cannot update itself, a check
// does nothing and a quit never waits for an install). What stays meaningful without one:
// which build an update replaced, the message for an update that left the daemon on
// another build, and the alert of an install that was given up.
//
// Main thread only; the `EngineHold` is the one part other threads touch.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/client/app_message.h"
#include "app/support/defaults.h"

namespace korvel::app {

class Daemon;
class EngineHold;
class GatedUserDriver;
struct AppUpdatesDelegate;

class UpdateInstall {
public:
    enum class State { idle, updating, replacing };

    std::shared_ptr<Daemon> daemon;
    std::shared_ptr<EngineHold> hold;
    Executor::Duration budget = std::chrono::seconds(10);  // from the start of `run` to a stopped daemon
    // Gets the application ready (false: not now), shows why an install was given up,
    // and hears that the daemon stopped and the install may go ahead.
    std::function<Task<bool>()> prepare = []() -> Task<bool> { co_return true; };
    std::function<void(const AppMessage&)> tell = [](const AppMessage&) {};
    std::function<void()> replaced = [] {};
    State state = State::idle;
    // What the user is told when an install is given up, in place of the message that
    // nothing was installed: set while the update is installed already and only the
    // reopening waits on the installer.
    std::optional<AppMessage> givenUp;

    // True when the framework may install and relaunch now: prepared, the writes held and
    // drained, the daemon stopped, all within `budget`. False at once while an install is
    // under way; otherwise false gives the engine back and starts the daemon again.
    Task<bool> run();
    // The framework gave up after the daemon was stopped: the engine is given back, the
    // daemon started again and the user told that nothing was installed.
    void aborted();
    // The update is installed but the new version could not be opened: the engine is
    // given back, the daemon started again and the user told to reopen korvel.
    void notReopened();

    // The title (the message's first line) and the body (the rest).
    static std::pair<std::string, std::string> alert(const AppMessage& message);

private:
    void cancel(std::optional<AppText> text);
};

class Updating {
public:
    virtual ~Updating() = default;
    virtual bool available() const = 0;
    virtual bool canCheck() const = 0;
    virtual bool automaticChecks() const = 0;
    virtual void setAutomaticChecks(bool on) = 0;
    virtual void checkNow() = 0;
    virtual void appWillQuit() = 0;
    virtual UpdateInstall::State installing() const = 0;
};

class InertUpdates final : public Updating {
public:
    bool available() const override { return false; }
    bool canCheck() const override { return false; }
    bool automaticChecks() const override { return false; }
    void setAutomaticChecks(bool) override {}
    void checkNow() override {}
    void appWillQuit() override {}
    UpdateInstall::State installing() const override { return UpdateInstall::State::idle; }
};

// One installer and the framework's install question parked until the application
// answered it (true: install). Parking a new question drops the old one unanswered.
struct UpdateFlow {
    std::shared_ptr<UpdateInstall> install;
    std::function<void(bool)> staged;

    void park(std::function<void(bool)> answer) { staged = std::move(answer); }
    // The parked question, taken out of the flow; none when nothing is parked.
    std::function<void(bool)> take() { return std::exchange(staged, nullptr); }
};

// What the application uses of an update framework.
class UpdateFramework {
public:
    // The user's answer to an install question.
    enum class Choice { skip, install, dismiss };
    using Reply = std::function<void(Choice)>;
    // The framework's own windows, which the gate stands in front of.
    class StandardDriver {
    public:
        virtual ~StandardDriver() = default;
        virtual void showReadyToInstall(Reply reply) = 0;
        virtual void showUpdateFound(Reply reply) = 0;
        // A check the user started found nothing newer, or could not be made (`why`).
        virtual void showNoUpdateFound() = 0;
        virtual void showCheckFailed(const std::string& why) = 0;
    };

    virtual ~UpdateFramework() = default;
    // Starts the updater; throws with the reason when it cannot start.
    virtual void start() = 0;
    // Whether it can update this application: a framework that learns it only after its
    // start says so here.
    virtual bool ready() const { return true; }
    // Whether the framework checks what it installs against signatures of its own (a
    // system's package manager): then the application's information needs no key.
    virtual bool checksSignaturesItself() const { return false; }
    // The gated driver and the delegate that a framework which asks on its own answers
    // through; told once, by the wrapper that holds both.
    virtual void answerThrough(GatedUserDriver&, AppUpdatesDelegate&) {}
    virtual void setSendsSystemProfile(bool on) = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual void checkForUpdates() = 0;
    virtual StandardDriver& standard() = 0;
};

// Stands between the framework and its standard windows: the two install questions are
// answered only after `UpdateInstall::run`; everything else goes to the standard driver.
class GatedUserDriver {
public:
    GatedUserDriver(Executor& main, UpdateFramework::StandardDriver& standard, std::shared_ptr<UpdateFlow> flow)
        : main_(main), standard_(standard), flow_(std::move(flow)) {}
    // The update is downloaded: may it install and relaunch?
    void readyToInstall(UpdateFramework::Reply reply);
    // An update was found; `installing`: it is downloaded and already being installed.
    void updateFound(bool installing, UpdateFramework::Reply reply);

private:
    void parkAndInstall(UpdateFramework::Reply reply);
    void installParked();

    Executor& main_;
    UpdateFramework::StandardDriver& standard_;
    std::shared_ptr<UpdateFlow> flow_;
    std::vector<ScopedJob> jobs_;
};

// The wrapper's delegate towards the framework: gentle reminders of scheduled updates are
// supported, and an abort after the daemon was stopped for the update undoes the stop.
struct AppUpdatesDelegate {
    std::shared_ptr<UpdateFlow> flow;
    // Opens the new version once the framework installed it (this one then ends); false
    // when it could not be opened, and this one keeps running.
    std::function<bool()> relaunch = [] { return true; };
    // Ends this version once the framework opened the new one.
    std::function<void()> quit = [] {};
    bool supportsGentleReminders() const { return true; }
    void updaterAborted() { flow->install->aborted(); }
};

class AppUpdates final : public Updating {
public:
    // The application's information, as the framework reads it.
    using Information = std::map<std::string, std::variant<std::string, bool, double>>;
    // None when the information carries no signing key (updates are not configured) or
    // the process is hosted by tests; `framework` makes the framework's updater then.
    static std::shared_ptr<AppUpdates> make(Executor& main, std::shared_ptr<UpdateFlow> flow,
                                            const std::optional<Information>& information,
                                            const std::function<std::unique_ptr<UpdateFramework>()>& framework);
    AppUpdates(Executor& main, std::shared_ptr<UpdateFlow> flow, std::unique_ptr<UpdateFramework> updater);

    // Starts the updater once; a failure is logged and leaves it unavailable.
    void start();

    bool available() const override { return started_ && updater_->ready(); }
    bool canCheck() const override { return available() && updater_->canCheckForUpdates(); }
    bool automaticChecks() const override { return started_ && updater_->automaticallyChecks(); }
    void setAutomaticChecks(bool on) override {
        if (started_) updater_->setAutomaticallyChecks(on);
    }
    void checkNow() override {
        if (canCheck()) updater_->checkForUpdates();
    }
    // A parked install question is answered with skip.
    void appWillQuit() override;
    UpdateInstall::State installing() const override;

    GatedUserDriver& driver() { return driver_; }
    AppUpdatesDelegate& delegate() { return delegate_; }

private:
    std::shared_ptr<UpdateFlow> flow_;
    std::unique_ptr<UpdateFramework> updater_;
    GatedUserDriver driver_;
    AppUpdatesDelegate delegate_;
    bool started_ = false;
};

struct UpdateFeed {
    // The key that signs updates, from the application's information: the entry when it
    // is text and not blank (returned as written); none otherwise, and then no updater.
    using Information = AppUpdates::Information;
    static std::optional<std::string> key(const std::optional<Information>& information);
    static constexpr const char* kEntry = "KorvelUpdateKey";
};

struct UpdateRecord {
    // After an update, a daemon of another build: the update did not finish.
    static std::optional<AppMessage> failure(const std::optional<std::string>& updatedFrom, const std::string& app,
                                             const std::optional<std::string>& zov);
    // The build the last update replaced, read once: the key is removed as it is read.
    static std::optional<std::string> takeReplacedBuild(Defaults& defaults);
};

}  // namespace korvel::app
