#include "app/updates/package_updates.h"

#include "app/runtime/worker_executor.h"
#include "app/support/log.h"

namespace korvel::app {

namespace packages = platform::packages;

// The transactions' thread and the bus connection it alone uses, made on first use.
struct PackageUpdates::Shared {
    Connect connect;
    WorkerExecutor worker{"korvel-packages"};
    std::unique_ptr<packages::PackageKit> kit;  // worker thread
    std::string why;                            // worker thread: why there is no kit

    packages::PackageKit* open() {
        if (!kit) kit = connect ? connect(&why) : nullptr;
        if (!kit && why.empty()) why = "PackageKit can't be reached";
        return kit.get();
    }
};

namespace {

// Runs `ask` with the connection on the transactions' thread; back on the caller's
// executor with its answer, or the reason there is no connection.
template <class T, class F>
Task<packages::Answer<T>> onWorker(std::shared_ptr<PackageUpdates::Shared> shared, F ask) {
    Executor& caller = co_await currentExecutor();
    co_await switchTo(shared->worker);
    packages::Answer<T> answer = std::string();
    if (packages::PackageKit* kit = shared->open())
        answer = ask(*kit);
    else
        answer = shared->why;
    co_await switchTo(caller);
    co_return answer;
}

}  // namespace

PackageUpdates::PackageUpdates(Executor& main, Connect connect, std::string program, std::unique_ptr<StandardDriver> windows)
    : main_(main), shared_(std::make_shared<Shared>()), program_(std::move(program)), windows_(std::move(windows)) {
    shared_->connect = std::move(connect);
}

PackageUpdates::~PackageUpdates() { jobs_.clear(); }

void PackageUpdates::answerThrough(GatedUserDriver& driver, AppUpdatesDelegate& delegate) {
    driver_ = &driver;
    delegate_ = &delegate;
}

void PackageUpdates::start() {
    looking_ = true;
    jobs_.emplace_back(spawn(main_, lookUp()));
}

Task<void> PackageUpdates::lookUp() {
    auto asking = onWorker<std::optional<packages::PackageId>>(
        shared_, [path = program_](packages::PackageKit& kit) { return kit.owner(path); });
    auto answer = co_await std::move(asking);
    looking_ = false;
    if (auto* why = std::get_if<std::string>(&answer)) {
        appLog("korvel: updates are off: " + *why);
        co_return;
    }
    installed_ = std::get<std::optional<packages::PackageId>>(answer);
    if (!installed_) {
        appLog("korvel: updates are off: no package of this system holds " + program_);
        co_return;
    }
    appLog("korvel: updates come from the package " + installed_->id);
    if (automatic_) startCheck(false);
}

void PackageUpdates::setAutomaticallyChecks(bool on) {
    const bool was = automatic_;
    automatic_ = on;
    if (on && !was) startCheck(false);
}

void PackageUpdates::checkForUpdates() { startCheck(true); }

void PackageUpdates::startCheck(bool asked) {
    if (!canCheckForUpdates() || !driver_) return;
    busy_ = true;
    jobs_.emplace_back(spawn(main_, check(asked)));
}

Task<void> PackageUpdates::check(bool asked) {
    const packages::PackageId installed = *installed_;
    auto asking = onWorker<std::optional<packages::PackageId>>(
        shared_, [installed](packages::PackageKit& kit) { return kit.updateOf(installed); });
    auto answer = co_await std::move(asking);
    if (auto* why = std::get_if<std::string>(&answer)) {
        busy_ = false;
        appLog("korvel: checking for updates: " + *why);
        if (asked) windows_->showCheckFailed(*why);
        co_return;
    }
    offered_ = std::get<std::optional<packages::PackageId>>(answer);
    // A version the user skipped is offered again only when the user asks.
    if (!offered_ || (!asked && offered_->version() == skipped_)) {
        busy_ = false;
        if (asked && !offered_) windows_->showNoUpdateFound();
        co_return;
    }
    appLog("korvel: an update is offered: " + offered_->id);
    driver_->updateFound(false, [this, update = *offered_](Choice choice) {
        if (choice == Choice::install) {
            jobs_.emplace_back(spawn(main_, download(update)));
            return;
        }
        if (choice == Choice::skip) skipped_ = update.version();
        busy_ = false;
    });
}

Task<void> PackageUpdates::download(packages::PackageId update) {
    auto fetching = onWorker<bool>(shared_, [update](packages::PackageKit& kit) -> packages::Answer<bool> {
        if (auto why = kit.install(update, true)) return *why;
        return true;
    });
    auto answer = co_await std::move(fetching);
    if (auto* why = std::get_if<std::string>(&answer)) {
        busy_ = false;
        appLog("korvel: downloading the update: " + *why);
        co_return;
    }
    // The gate answers once korveld is stopped, or skips when it could not be.
    driver_->readyToInstall([this, update](Choice choice) {
        // Anything else: not now (the gate answers so when korveld could not be stopped
        // too, and the user is told to check again).
        if (choice == Choice::install)
            jobs_.emplace_back(spawn(main_, installNow(update)));
        else
            busy_ = false;
    });
}

Task<void> PackageUpdates::installNow(packages::PackageId update) {
    auto installing = onWorker<bool>(shared_, [update](packages::PackageKit& kit) -> packages::Answer<bool> {
        if (auto why = kit.install(update, false)) return *why;
        return true;
    });
    auto answer = co_await std::move(installing);
    busy_ = false;
    if (auto* why = std::get_if<std::string>(&answer)) {
        appLog("korvel: installing the update: " + *why);
        if (delegate_) delegate_->updaterAborted();
        co_return;
    }
    appLog("korvel: the update to " + update.id + " is installed; korvel opens again");
    installed_ = update;
    // A relaunch helper that cannot start leaves this version running on the old files: it
    // takes korveld back and says so, rather than staying without sound.
    if (delegate_ && !delegate_->relaunch() && delegate_->flow && delegate_->flow->install)
        delegate_->flow->install->notReopened();
}

}  // namespace korvel::app
