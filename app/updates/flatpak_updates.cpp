#include "app/updates/flatpak_updates.h"

#include "app/support/log.h"
#include "app/updates/after_update.h"

namespace korvel::app {

namespace packages = platform::packages;

FlatpakUpdates::FlatpakUpdates(Executor& main, Connect connect, std::unique_ptr<StandardDriver> windows)
    : main_(main), connect_(std::move(connect)), windows_(std::move(windows)) {}

// The portal goes first: nothing it says reaches this object after.
FlatpakUpdates::~FlatpakUpdates() {
    watch_ = ScopedJob();
    portal_.reset();
}

void FlatpakUpdates::answerThrough(GatedUserDriver& driver, AppUpdatesDelegate& delegate) {
    driver_ = &driver;
    delegate_ = &delegate;
}

std::string FlatpakUpdates::version(const packages::FlatpakUpdate& update) { return update.remote.substr(0, 12); }

void FlatpakUpdates::start() {
    if (portal_ || looking_) return;
    std::string why;
    Executor* main = &main_;
    portal_ = connect_ ? connect_([main](std::function<void()> job) { main->post(std::move(job)); }, &why) : nullptr;
    if (!portal_) {
        appLog("korvel: updates are off: " + (why.empty() ? std::string("the Flatpak portal can't be reached") : why));
        return;
    }
    looking_ = true;
    portal_->made = [this](std::optional<std::string> failed) {
        looking_ = false;
        // A portal that made none stays, idle, till this goes: it is the one calling here.
        if (failed) {
            appLog("korvel: updates are off: " + *failed);
            return;
        }
        made_ = true;
        appLog("korvel: updates come from Flatpak");
    };
    portal_->available = [this](const packages::FlatpakUpdate& update) {
        // Told again when the portal learns of a newer one; the same version is told once.
        if (update.remote.empty() || update.remote == update.running) return;
        if (offered_ && offered_->remote == update.remote) return;
        offered_ = update;
        appLog("korvel: Flatpak offers an update: " + version(update));
        if (automatic_) offerUnlessSkipped();
    };
    portal_->progress = [this](const packages::FlatpakProgress& progress) { heard(progress); };
    portal_->gone = [this] {
        appLog("korvel: updates are off: the Flatpak portal left the session bus");
        made_ = false;
        if (installing_) {
            appLog("korvel: updating through Flatpak: the portal ended before the update did");
            installing_.reset();
        }
        watch_ = ScopedJob();
        busy_ = false;
    };
}

void FlatpakUpdates::setAutomaticallyChecks(bool on) {
    const bool was = automatic_;
    automatic_ = on;
    if (on && !was) offerUnlessSkipped();
}

void FlatpakUpdates::offerUnlessSkipped() {
    if (!canCheckForUpdates() || !driver_ || !offered_ || offered_->remote == skipped_) return;
    offer();
}

// The portal tells of an update as soon as it knows of one: the user who asks is offered
// it, a skipped one too, or told that there is none.
void FlatpakUpdates::checkForUpdates() {
    if (!canCheckForUpdates() || !driver_) return;
    if (offered_)
        offer();
    else
        windows_->showNoUpdateFound();
}

void FlatpakUpdates::offer() {
    busy_ = true;
    driver_->updateFound(false, [this, update = *offered_](Choice choice) {
        if (choice == Choice::install) {
            install(update);
            return;
        }
        if (choice == Choice::skip) skipped_ = update.remote;
        busy_ = false;
    });
}

void FlatpakUpdates::install(packages::FlatpakUpdate update) {
    installing_ = update;
    progress_.reset();
    watch_ = ScopedJob(spawn(main_, quiet()));
    portal_->update([this](std::optional<std::string> why) {
        if (!why) return;  // taken: its progress follows
        appLog("korvel: updating through Flatpak: " + *why);
        installing_.reset();
        watch_ = ScopedJob();
        busy_ = false;
    });
}

Task<void> FlatpakUpdates::quiet() {
    co_await sleep(quietLimit);
    if (!installing_) co_return;
    appLog("korvel: updating through Flatpak: the portal said nothing more for a long time; it may be tried again");
    installing_.reset();
    busy_ = false;
}

void FlatpakUpdates::heard(const packages::FlatpakProgress& progress) {
    if (!installing_) return;  // nothing asked for here
    progress_ = progress;
    using Status = packages::FlatpakProgress::Status;
    if (progress.status == Status::running) {
        watch_ = ScopedJob(spawn(main_, quiet()));
        return;
    }
    watch_ = ScopedJob();
    switch (progress.status) {
        case Status::running: return;
        case Status::empty:
            appLog("korvel: Flatpak had nothing to update");
            offered_.reset();
            installing_.reset();
            busy_ = false;
            return;
        case Status::failed:
            appLog("korvel: updating through Flatpak: " +
                   (progress.message.empty() ? std::string("it failed") : progress.message) +
                   (progress.error.empty() ? std::string() : " (" + progress.error + ")"));
            installing_.reset();
            busy_ = false;
            return;
        case Status::done: break;
    }
    const packages::FlatpakUpdate update = *installing_;
    installing_.reset();
    offered_.reset();
    appLog("korvel: the update to " + version(update) + " is installed; it runs once korvel opens again");
    installed(update);
}

void FlatpakUpdates::installed(const packages::FlatpakUpdate& update) {
    // A running Flatpak keeps the version it started with, korveld's too: nothing stops
    // until the user reopens korvel, and otherwise the new version runs from the next
    // start.
    UpdateInstall* install = delegate_ && delegate_->flow ? delegate_->flow->install.get() : nullptr;
    const AppMessage nextStart = AppMessage::make(AppText::updateInstalledForNextStart, {version(update)});
    if (!install) {
        busy_ = false;
        return;
    }
    if (arguments.empty() || !driver_) {
        busy_ = false;
        install->tell(nextStart);
        return;
    }
    // An installer that gives up leaves this version playing, and says so.
    install->givenUp = nextStart;
    driver_->readyToInstall([this, update](Choice choice) {
        if (delegate_ && delegate_->flow && delegate_->flow->install) delegate_->flow->install->givenUp.reset();
        // The installer stopped korveld: the new version may open.
        if (choice == Choice::install) {
            reopen(update);
            return;
        }
        busy_ = false;
    });
}

void FlatpakUpdates::reopen(const packages::FlatpakUpdate& update) {
    // The links this copy was opened with were followed once, here: the new copy is
    // not given them again (a sign-in's code, an import).
    std::vector<std::string> given;
    for (const std::string& argument : arguments)
        if (argument != kAfterUpdate && !argument.starts_with("korvel:")) given.push_back(argument);
    given.push_back(kAfterUpdate);
    portal_->spawn(folder, given, true, [this, update](std::optional<std::uint32_t> pid, std::optional<std::string> why) {
        busy_ = false;
        if (!pid) {
            appLog("korvel: starting the relaunch helper: " + why.value_or("the Flatpak portal said no"));
            if (delegate_ && delegate_->flow && delegate_->flow->install) delegate_->flow->install->notReopened();
            return;
        }
        appLog("korvel: korvel " + version(update) + " opens (process " + std::to_string(*pid) + "); this one ends");
        if (delegate_) delegate_->quit();
    });
}

}  // namespace korvel::app
