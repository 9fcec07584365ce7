// The store's per-app volumes: changes shown at once and merged per app, one sender that
// drains them app by app and reads the list back when the queue runs dry, re-reads with a
// growing pause while a fresh list is owed, and one analytics event per slider burst.
#include "app/store/eq_store.h"

#include <algorithm>

#include "app/client/path_segment.h"

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {
const AppVolume* row(const std::optional<Apps>& apps, const std::string& id) {
    if (!apps) return nullptr;
    for (const AppVolume& a : apps->apps)
        if (a.id == id) return &a;
    return nullptr;
}
}  // namespace

Task<void> EQStore::readApps() {
    auto ticket = gate.take(Topic::apps);
    const bool posting = appsPosting.peek();
    auto reading = client_.revisioned<Apps>("GET", "/apps");
    try {
        auto got = co_await std::move(reading);
        if (gate.verdict(ticket, false) == ReplyGate::Verdict::apply && !posting) {
            apps.set(std::move(got.reply));
            appsOwed = false;
        }
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
    }
    ++appsReadsDone;
}

void EQStore::setAppLevel(const std::string& id, double db) {
    changeApp(id, db, db <= -60);
    if (levelBurst && levelBurst->app != id) endLevelBurst();
    if (levelBurst) levelBurst->timer.cancel();
    auto timer = [](EQStore* store) -> Task<void> {
        auto waiting = sleep(1s);
        co_await waiting;  // cancelled: a newer change restarted the burst, or the store went
        if (store->levelBurst) store->endLevelBurst();
    };
    Job job = start(timer(this));
    levelBurst = LevelBurst{id, job};
}

void EQStore::endLevelBurst() {
    LevelBurst burst = *levelBurst;
    burst.timer.cancel();
    levelBurst.reset();
    captureApp(burst.app, AppVolumeChange::level);
}

void EQStore::setAppMute(const std::string& id, bool mute) {
    const AppVolume* app = row(apps.peek(), id);
    if (!app) return;
    std::optional<double> db;
    if (!mute && app->db <= -60) db = 0.0;
    changeApp(id, db, mute);
    captureApp(id, AppVolumeChange::mute);
}

void EQStore::resetApp(const std::string& id) {
    changeApp(id, 0.0, false);
    captureApp(id, AppVolumeChange::reset);
}

void EQStore::changeApp(const std::string& id, std::optional<double> db, std::optional<bool> mute) {
    if (!row(apps.peek(), id)) return;
    auto pending = appsPending.peek();
    AppVolumeRequest request = pending.count(id) ? pending.at(id) : AppVolumeRequest{};
    Apps list = *apps.peek();
    for (AppVolume& a : list.apps) {
        if (a.id != id) continue;
        if (db) a.db = std::clamp(*db, -60.0, 0.0);
        if (mute) a.mute = *mute;
        break;
    }
    if (db) request.db = std::clamp(*db, -60.0, 0.0);
    if (mute) request.mute = mute;
    apps.set(list);
    pending[id] = request;
    appsPending.set(pending);
    gate.saw(Topic::apps);
    appsPosting.set(true);
    if (!appsSending.peek()) {
        appsSending.set(true);
        start(sendApps());
    }
}

void EQStore::captureApp(const std::string& id, AppVolumeChange change) {
    if (change != AppVolumeChange::level && levelBurst) endLevelBurst();
    if (const AppVolume* app = row(apps.peek(), id))
        analytics->capture(events::appVolumeChanged(app->id, app->db, app->mute, app->call, change));
}

Task<void> EQStore::sendApps() {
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
    appsPosting.set(false);
    appsSending.set(false);
    if (fault) {
        appsOwed = true;
        try {
            std::rethrow_exception(fault);
        } catch (const std::exception& e) {
            report(e, std::nullopt);
        } catch (...) {
        }
    }
    if (appsOwed) retryApps();
}

Task<void> EQStore::sendAppsLoop() {
    appsPosting.set(true);
    for (;;) {
        if (appsPending.peek().empty()) {
            appsPosting.set(false);
            co_await readApps();
            if (appsPending.peek().empty()) co_return;
            appsPosting.set(true);
            continue;
        }
        auto pending = appsPending.peek();
        auto first = pending.begin();
        const std::string id = first->first;
        const AppVolumeRequest request = first->second;
        pending.erase(first);
        appsPending.set(pending);
        const std::int64_t connectionBefore = gate.connection;
        std::exception_ptr failure;
        std::optional<Apps> reply;
        std::optional<Task<Revisioned<Apps>>> sending;
        try {
            // An id no path can carry ("." or "..", which any local program may name
            // itself) fails this one write like a refused one.
            sending.emplace(client_.revisioned<Apps, AppVolumeRequest>("POST", "/apps/" + pathSegment(id), request));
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
            if (gate.connection != connectionBefore)
                appsOwed = true;
            else if (appsPending.peek().empty())
                apps.set(std::move(*reply));
            continue;
        }
        appsOwed = true;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            report(e, std::nullopt);
        } catch (...) {
        }
    }
}

void EQStore::retryApps() {
    if (!appsOwed || (appsRetry && !appsRetry->done())) return;
    auto loop = [](EQStore* store) -> Task<void> {
        Executor::Duration pause = store->appsRetryDelay;
        for (;;) {
            CancelToken token = co_await currentToken();
            if (!store->appsOwed || token.cancelled()) break;
            auto waiting = sleep(pause);
            try {
                co_await waiting;
            } catch (const Cancelled&) {
                co_return;  // only the store's end cancels the loop
            }
            const bool connected = store->connection.peek().state == Connection::State::connected;
            if (!store->appsOwed || store->appsSending.peek() || !connected) break;
            co_await store->readApps();
            pause = std::min<Executor::Duration>(pause * 2, std::chrono::seconds(5));
        }
        store->appsRetry.reset();
    };
    appsRetry = start(loop(this));
}

}  // namespace korvel::app
