/*
 * Carries an install question from the framework's window to a stopped daemon and back as a yes or
 * no. `GatedUserDriver` parks the reply in the shared `UpdateFlow`, then a job takes it out,
 * awaits `UpdateInstall::run` and answers with its result. Whoever takes the reply first answers
 * it, so a quit and an install cannot both do so. A successful run leaves the state at
 * `replacing`, and `aborted` or `notReopened` leads back from there.
 */
#include "app/updates/updates.h"

#include "app/client/engine_hold.h"
#include "app/system/test_process.h"
#include "app/supervisor/daemon.h"
#include "app/support/log.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

std::string caseName(UpdateStop stop) {
    switch (stop) {
        case UpdateStop::exited: return "exited";
        case UpdateStop::notOurs: return "notOurs";
        case UpdateStop::unregisterFailed: return "unregisterFailed";
        case UpdateStop::stillRunning: return "stillRunning";
    }
    return "?";
}

}  // namespace

Task<bool> UpdateInstall::run() {
    // Nothing suspends between this test and the change to `updating`, so of two calls on the main
    // thread only one gets past it.
    if (state != State::idle) co_return false;
    // Measured on the clock that counts a suspend, like the daemon's stop that it bounds.
    const ContinuousClock::Instant deadline = daemon->clock->fromNow(budget);
    state = State::updating;
    try {
        // The time the user spends on unsaved edits comes out of the same budget.
        auto preparing = prepare();
        if (!co_await std::move(preparing)) {
            cancel(std::nullopt);
            co_return false;
        }
        // Holding comes before counting: if new writes could still start, the count might never
        // drain to zero.
        hold->startHolding();
        while (hold->writesInFlight() != 0) {
            if (deadline.passed()) {
                cancel(AppText::updateNotInstalled);
                co_return false;
            }
            co_await sleep(20ms);
        }
        // The same deadline goes on to the daemon: if preparing and draining took 4 s of a 10 s
        // budget, about 6 s are left for the stop.
        auto stopping = daemon->stopForUpdate(deadline);
        UpdateStop stop = co_await std::move(stopping);
        if (stop == UpdateStop::exited) {
            // Set before `replaced` is called, since `aborted` and `notReopened` do nothing in any
            // other state.
            state = State::replacing;
            replaced();
            co_return true;
        }
        appLog("korvel: the update is cancelled: korveld's stop ended " + caseName(stop));
        cancel(AppText::updateNotInstalled);
        co_return false;
    } catch (const Cancelled&) {
        // Called off only as the application goes: the engine is given back, and nothing
        // is started again.
        hold->stopHolding();
        state = State::idle;
        throw;
    }
}

// Shared way back for a refused, late or failed install. The state is `idle` again before `tell`
// runs, so the message is shown when a new `run` is already possible. Without a text the user is
// told nothing, even if `givenUp` is set.
void UpdateInstall::cancel(std::optional<AppText> text) {
    hold->stopHolding();
    daemon->run();
    state = State::idle;
    if (text) tell(givenUp ? *givenUp : AppMessage::make(*text));
}

void UpdateInstall::aborted() {
    if (state == State::replacing) cancel(AppText::updateNotInstalled);
}

void UpdateInstall::notReopened() {
    if (state != State::replacing) return;
    // `cancel` prefers `givenUp` to the text it is passed, so a leftover one would hide the
    // relaunch message.
    givenUp.reset();
    cancel(AppText::relaunchFailed);
}

std::pair<std::string, std::string> UpdateInstall::alert(const AppMessage& message) {
    // Split once at a line break, empty pieces dropped: a text that begins with its line
    // break has its second line as the title.
    const std::string& text = message.text;
    // For "\nTitle\n\nBody\nmore", `start` is 1, `cut` is 6 and `body` is 8, which gives "Title"
    // and "Body\nmore"; later line breaks stay in the body.
    auto start = text.find_first_not_of('\n');
    if (start == std::string::npos) return {"", ""};
    auto cut = text.find('\n', start);
    if (cut == std::string::npos) return {text.substr(start), ""};
    auto body = text.find_first_not_of('\n', cut);
    return {text.substr(start, cut - start), body == std::string::npos ? "" : text.substr(body)};
}

namespace {

// The framework's reply as a parked answer: true installs, false skips this version.
std::function<void(bool)> answering(UpdateFramework::Reply reply) {
    return [reply = std::move(reply)](bool install) {
        reply(install ? UpdateFramework::Choice::install : UpdateFramework::Choice::skip);
    };
}

}  // namespace

void GatedUserDriver::installParked() {
    auto flow = flow_;
    // The flow is passed as a parameter, not captured: the coroutine keeps its parameters, while
    // the lambda object is gone after this statement, before the job ends.
    jobs_.emplace_back(spawn(main_, [](std::shared_ptr<UpdateFlow> flow) -> Task<void> {
        // The quit may have answered it meanwhile.
        auto answer = flow->take();
        if (!answer) co_return;
        auto installing = flow->install->run();
        answer(co_await std::move(installing));
    }(flow)));
}

void GatedUserDriver::readyToInstall(UpdateFramework::Reply reply) {
    // Parked before the window opens, so that a quit can answer the question while it is still on
    // screen.
    flow_->park(answering(std::move(reply)));
    standard_.showReadyToInstall([this](UpdateFramework::Choice choice) {
        if (choice == UpdateFramework::Choice::install) {
            installParked();
            return;
        }
        // Skip or dismiss: this version is skipped.
        if (auto answer = flow_->take()) answer(false);
    });
}

void GatedUserDriver::updateFound(bool installing, UpdateFramework::Reply reply) {
    if (!installing) {
        // Choosing install there starts the download; its install question comes later.
        standard_.showUpdateFound(std::move(reply));
        return;
    }
    standard_.showUpdateFound([this, reply = std::move(reply)](UpdateFramework::Choice choice) {
        if (choice != UpdateFramework::Choice::install) {
            reply(choice);
            return;
        }
        // Parked only once install is chosen; until then the reply lives in this callback, where
        // `appWillQuit` doesn't find it.
        flow_->park(answering(reply));
        installParked();
    });
}

std::shared_ptr<AppUpdates> AppUpdates::make(Executor& main, std::shared_ptr<UpdateFlow> flow,
                                             const std::optional<Information>& information,
                                             const std::function<std::unique_ptr<UpdateFramework>()>& framework) {
    if (TestProcess::isUnderTest()) return nullptr;
    auto updater = framework ? framework() : nullptr;
    if (!updater) return nullptr;
    // A missing key rules out only a framework that relies on it, which is why the framework has
    // to be made before this can be asked.
    if (!UpdateFeed::key(information) && !updater->checksSignaturesItself()) return nullptr;
    return std::make_shared<AppUpdates>(main, std::move(flow), std::move(updater));
}

// `driver_` keeps a reference to the updater's standard driver, so `updater_` must stay declared
// before it: built first, destroyed last.
AppUpdates::AppUpdates(Executor& main, std::shared_ptr<UpdateFlow> flow, std::unique_ptr<UpdateFramework> updater)
    : flow_(std::move(flow)), updater_(std::move(updater)), driver_(main, updater_->standard(), flow_), delegate_{flow_} {
    updater_->answerThrough(driver_, delegate_);
}

void AppUpdates::start() {
    if (started_) return;
    try {
        updater_->start();
    } catch (const std::exception& e) {
        appLog(std::string("korvel: the updater didn't start: ") + e.what());
        // `started_` stays false here, so a later call tries again.
        return;
    }
    updater_->setSendsSystemProfile(false);
    started_ = true;
}

void AppUpdates::appWillQuit() {
    if (auto answer = flow_->take()) answer(false);
}

UpdateInstall::State AppUpdates::installing() const { return flow_->install->state; }

std::optional<std::string> UpdateFeed::key(const std::optional<Information>& information) {
    if (!information || information->empty()) return std::nullopt;
    auto found = information->find(kEntry);
    if (found == information->end()) return std::nullopt;
    const auto* text = std::get_if<std::string>(&found->second);
    if (!text) return std::nullopt;
    // A text of only blanks counts as no key, but " abc " is returned with its blanks.
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    return *text;
}

std::optional<AppMessage> UpdateRecord::failure(const std::optional<std::string>& updatedFrom, const std::string& app,
                                                const std::optional<std::string>& zov) {
    if (!updatedFrom || !KorvelBuild::mismatch(app, zov)) return std::nullopt;
    return AppMessage::make(AppText::updateVersionMismatch);
}

std::optional<std::string> UpdateRecord::takeReplacedBuild(Defaults& defaults) {
    auto build = defaults.text("UpdateReplacedBuild");
    // Tests the raw value instead of `build`, so an entry that yields no text is cleared too.
    if (defaults.value("UpdateReplacedBuild")) defaults.set("UpdateReplacedBuild", nullptr);
    return build;
}

}  // namespace korvel::app
