#pragma once
// `AppsDomain`: the per-app volumes. It owns the list as shown, with local changes laid over
// it and merged per app into pending writes; one sender that drains them app by app and
// reads the list back when the queue runs dry; re-reads with a growing pause while a fresh
// list is owed; and one analytics event per slider burst. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/sources/app_volumes_source.h"
#include "app/store/store_shared.h"
#include "app/usage/analytics.h"
#include "app/wire/apps.h"

namespace korvel::app {

class AppsDomain final : public AppVolumesView {
public:
    // `connected`: whether the store follows the daemon now; the re-reads wait for it.
    AppsDomain(StoreShared& shared, std::function<bool()> connected);
    AppsDomain(const AppsDomain&) = delete;
    AppsDomain& operator=(const AppsDomain&) = delete;

    const Observed<std::optional<Apps>>& apps() const { return apps_; }
    // The connection was lost: no list shows until the next read.
    void lost() { apps_.set(std::nullopt); }
    // The sender runs; a write is on its way, so that a list read or pushed meanwhile is not
    // shown.
    const Observed<bool>& appsSending() const { return appsSending_; }
    const Observed<bool>& appsPosting() const { return appsPosting_; }
    // The list reads that ended, and whether a fresh list is owed (the shown one may be out
    // of date).
    std::int64_t appsReadsDone() const { return appsReadsDone_; }
    bool appsOwed() const { return appsOwed_; }

    std::optional<Apps> appVolumes() override { return apps_.get(); }
    // At or below -60 dB also mutes; any higher level unmutes.
    void setAppLevel(const std::string& id, double db) override;
    void setAppMute(const std::string& id, bool mute) override;
    void resetApp(const std::string& id) override;
    // GET /apps, shown unless an app write was posting when it began.
    Task<void> readApps();
    // Re-reads the list with a growing pause while one is owed.
    void retryApps();
    // The list the daemon pushed: owed while a write is on its way, else shown.
    void pushed(Apps list);
    // The data of an "apps" event; throws when it does not decode, changing nothing.
    void appsCame(const std::string& data);

private:
    void changeApp(const std::string& id, std::optional<double> db, std::optional<bool> mute);
    void captureApp(const std::string& id, AppVolumeChange change);
    void endLevelBurst();
    Task<void> sendApps();
    Task<void> sendAppsLoop();

    StoreShared& shared_;
    std::function<bool()> connected_;
    Observed<std::optional<Apps>> apps_;
    Observed<bool> appsSending_{false};
    Observed<bool> appsPosting_{false};
    std::int64_t appsReadsDone_ = 0;
    bool appsOwed_ = false;
    // The changes not yet sent, by app.
    Observed<std::map<std::string, AppVolumeRequest>> appsPending_;
    Executor::Duration appsRetryDelay_ = std::chrono::milliseconds(250);
    std::optional<Job> appsRetry_;
    struct LevelBurst {
        std::string app;
        Job timer;
    };
    std::optional<LevelBurst> levelBurst_;  // the app whose level is being dragged
};

}  // namespace korvel::app
