/*
 * Shows a volume change at once and sends it to the daemon afterwards. `changeApp` edits the shown
 * list, merges the change into `appsPending_` and starts `sendApps` unless it already runs; the
 * sender writes one app at a time and then reads the list back. While `appsPosting_` is set,
 * pushed lists are held off so they can't undo a local change. `appsOwed_` records that the shown
 * list may be out of date, and `retryApps` reads until that is settled or it has to give up.
 */
#include "app/store/domains/apps_domain.h"

#include <algorithm>

#include "app/json/coding.h"
#include "app/client/path_segment.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {
// The result points into the list given, so it must not be used after that list is replaced.
const AppVolume* row(const std::optional<Apps>& apps, const std::string& id) {
    if (!apps) return nullptr;
    for (const AppVolume& a : apps->apps)
        if (a.id == id) return &a;
    return nullptr;
}
}  // namespace

AppsDomain::AppsDomain(StoreShared& shared, std::function<bool()> connected)
    : shared_(shared), connected_(std::move(connected)) {}

Task<void> AppsDomain::readApps() {
    auto ticket = shared_.replyGate().take(Topic::apps);
    // Noted before the request goes out: a list asked for during a write may lack that write, even
    // if the write has ended when the reply comes.
    const bool posting = appsPosting_.peek();
    auto reading = shared_.client().revisioned<Apps>("GET", "/apps");
    try {
        auto got = co_await std::move(reading);
        if (shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply && !posting) {
            apps_.set(std::move(got.reply));
            appsOwed_ = false;
        }
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
    }
    // Failed and discarded reads count too; a cancelled one does not.
    ++appsReadsDone_;
}

void AppsDomain::appsCame(const std::string& data) { pushed(json::decode<Apps>(data)); }

void AppsDomain::pushed(Apps list) {
    shared_.replyGate().saw(Topic::apps);
    if (appsPosting_.peek()) {
        appsOwed_ = true;
    } else {
        apps_.set(std::move(list));
        appsOwed_ = false;
    }
}

void AppsDomain::setAppLevel(const std::string& id, double db) {
    changeApp(id, db, db <= -60);
    // Each change restarts the 1 s timer, and a change to another app ends the first app's burst
    // at once. Drags of one app at 0, 0.3 and 0.6 s give one event, at about 1.6 s.
    if (levelBurst_ && levelBurst_->app != id) endLevelBurst();
    if (levelBurst_) levelBurst_->timer.cancel();
    auto timer = [](AppsDomain* domain) -> Task<void> {
        auto waiting = sleep(1s);
        co_await waiting;  // cancelled: a newer change restarted the burst, or the store went
        if (domain->levelBurst_) domain->endLevelBurst();
    };
    Job job = shared_.start(timer(this));
    levelBurst_ = LevelBurst{id, job};
}

void AppsDomain::endLevelBurst() {
    LevelBurst burst = *levelBurst_;
    burst.timer.cancel();
    levelBurst_.reset();
    // The event takes its level from the list as it is now, so it carries where the drag ended; an
    // app no longer listed gives no event.
    captureApp(burst.app, AppVolumeChange::level);
}

void AppsDomain::setAppMute(const std::string& id, bool mute) {
    const AppVolume* app = row(apps_.peek(), id);
    if (!app) return;
    std::optional<double> db;
    // Unmuting at the floor would leave the app at its lowest level, so it goes to 0 dB. An app at
    // -20 keeps its level.
    if (!mute && app->db <= -60) db = 0.0;
    changeApp(id, db, mute);
    captureApp(id, AppVolumeChange::mute);
}

void AppsDomain::resetApp(const std::string& id) {
    changeApp(id, 0.0, false);
    captureApp(id, AppVolumeChange::reset);
}

void AppsDomain::changeApp(const std::string& id, std::optional<double> db, std::optional<bool> mute) {
    if (!row(apps_.peek(), id)) return;
    auto pending = appsPending_.peek();
    // Starting from the unsent request keeps its other field: a level of -20 followed by a mute
    // goes out as one write with both. Levels are clamped, so -75 becomes -60 in the list and in
    // the request.
    AppVolumeRequest request = pending.count(id) ? pending.at(id) : AppVolumeRequest{};
    Apps list = *apps_.peek();
    for (AppVolume& a : list.apps) {
        if (a.id != id) continue;
        if (db) a.db = std::clamp(*db, -60.0, 0.0);
        if (mute) a.mute = *mute;
        break;
    }
    if (db) request.db = std::clamp(*db, -60.0, 0.0);
    if (mute) request.mute = mute;
    apps_.set(list);
    pending[id] = request;
    appsPending_.set(pending);
    shared_.replyGate().saw(Topic::apps);
    // Set here and not left to the sender, which may be in its closing read with the flag down; a
    // list pushed from now on is owed instead of shown.
    appsPosting_.set(true);
    if (!appsSending_.peek()) {
        appsSending_.set(true);
        shared_.start(sendApps());
    }
}

void AppsDomain::captureApp(const std::string& id, AppVolumeChange change) {
    // A mute or reset closes an open burst first, whichever app it belongs to, so the level event
    // goes out before this one.
    if (change != AppVolumeChange::level && levelBurst_) endLevelBurst();
    if (const AppVolume* app = row(apps_.peek(), id))
        shared_.usage().capture(events::appVolumeChanged(app->id, app->db, app->mute, app->call, change));
}

Task<void> AppsDomain::sendApps() {
    // The sender's flags are cleared here and only here, however the loop ends; a fault
    // that escapes it loses no later change: the list is owed and read again.
    std::exception_ptr fault;
    try {
        co_await sendAppsLoop();
    } catch (const Cancelled&) {
        throw;  // the store is going away: touch nothing
    } catch (...) {
        fault = std::current_exception();
    }
    appsPosting_.set(false);
    appsSending_.set(false);
    if (fault) {
        appsOwed_ = true;
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            shared_.report(e, std::nullopt);
        } catch (...) {
        }
    }
    // Comes after `appsSending_` is cleared, because the retry loop gives up while a sender runs.
    if (appsOwed_) retryApps();
}

Task<void> AppsDomain::sendAppsLoop() {
    appsPosting_.set(true);
    for (;;) {
        if (appsPending_.peek().empty()) {
            // Lowered for the read, since `readApps` discards a list asked for while posting. A
            // change queued during the read sends the loop round again.
            appsPosting_.set(false);
            co_await readApps();
            if (appsPending_.peek().empty()) co_return;
            appsPosting_.set(true);
            continue;
        }
        auto pending = appsPending_.peek();
        auto first = pending.begin();
        const std::string id = first->first;
        const AppVolumeRequest request = first->second;
        // Taken out before the write, so a change to the same app meanwhile makes a new entry and
        // is sent next.
        pending.erase(first);
        appsPending_.set(pending);
        const std::int64_t connectionBefore = shared_.replyGate().connection;
        std::exception_ptr failure;
        std::optional<Apps> reply;
        std::optional<Task<Revisioned<Apps>>> sending;
        try {
            // An id no path can carry ("." or "..", which any local program may name
            // itself) fails this one write like a refused one.
            sending.emplace(shared_.client().revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + pathSegment(id), request));
        } catch (...) {
            failure = std::current_exception();
        }
        if (sending) {
            try {
                reply = (co_await std::move(*sending)).reply;
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (reply) {
            // After a change of connection the reply is not shown and a fresh list is owed. With
            // more changes waiting, the reply would undo them on screen, so it is dropped.
            if (shared_.replyGate().connection != connectionBefore)
                appsOwed_ = true;
            else if (appsPending_.peek().empty())
                apps_.set(std::move(*reply));
            continue;
        }
        // A failed write is not queued again; the loop goes on with the other apps, and the next
        // list shown replaces the local value.
        appsOwed_ = true;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            shared_.report(e, std::nullopt);
        } catch (...) {
        }
    }
}

void AppsDomain::retryApps() {
    // One loop at a time. Its pauses run 250, 500, 1000, 2000 and 4000 ms, then stay at 5 s.
    if (!appsOwed_ || (appsRetry_ && !appsRetry_->done())) return;
    auto loop = [](AppsDomain* domain) -> Task<void> {
        Executor::Duration pause = domain->appsRetryDelay_;
        for (;;) {
            CancelToken token = co_await currentToken();
            if (!domain->appsOwed_ || token.cancelled()) break;
            auto waiting = sleep(pause);
            try {
                co_await waiting;
            } catch (const Cancelled&) {
                co_return;  // only the store's end cancels the loop
            }
            const bool connected = domain->connected_();
            // A running sender reads the list itself and calls `retryApps` if one is still owed.
            // Without a connection the loop ends with the debt kept, and a later call starts again
            // at the shortest pause.
            if (!domain->appsOwed_ || domain->appsSending_.peek() || !connected) break;
            co_await domain->readApps();
            pause = std::min<Executor::Duration>(pause * 2, std::chrono::seconds(5));
        }
        domain->appsRetry_.reset();
    };
    appsRetry_ = shared_.start(loop(this));
}

}  // namespace korvel::app
