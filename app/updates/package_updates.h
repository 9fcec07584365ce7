#pragma once
// korvel updated by the system's package manager, when it was installed as a package:
// PackageKit names the installed package that holds the running program, its update is
// offered through the gate's update-found question, downloaded when the user chooses to
// install, and installed after the gate's ready-to-install question let the installer
// stop korveld; the new version is then opened (korveld starts with it). A failed install
// is the framework's abort: the daemon is started again and the user told. The package
// manager checks the packages' signatures itself (trusted packages only).
//
// Every PackageKit transaction runs on a thread of its own; the answers come back on the
// main thread, which never waits on the bus.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/updates/updates.h"
#include "platform/packages/package_kit.h"

namespace korvel::app {

class WorkerExecutor;

class PackageUpdates final : public UpdateFramework {
public:
    // Connects to PackageKit on the transactions' thread; none, with the reason in `why`,
    // when it can't (the reason is logged once, by the look-up that needed it).
    using Connect = std::function<std::unique_ptr<platform::packages::PackageKit>(std::string* why)>;
    // `program`: the running program's path; `windows`: the questions shown to the user.
    PackageUpdates(Executor& main, Connect connect, std::string program, std::unique_ptr<StandardDriver> windows);
    ~PackageUpdates() override;

    // The gated driver and the delegate the answers go through (the `AppUpdates`' own).
    void answerThrough(GatedUserDriver& driver, AppUpdatesDelegate& delegate) override;

    // Looks up korvel's package; until it is found the framework is not `ready`.
    void start() override;
    bool ready() const override { return installed_.has_value(); }
    bool checksSignaturesItself() const override { return true; }
    void setSendsSystemProfile(bool) override {}  // the package manager sends none
    bool canCheckForUpdates() const override { return ready() && !busy_; }
    bool automaticallyChecks() const override { return automatic_; }
    // Automatic checks check once at once; a longer schedule is the package manager's.
    void setAutomaticallyChecks(bool on) override;
    void checkForUpdates() override;
    StandardDriver& standard() override { return *windows_; }

    const std::optional<platform::packages::PackageId>& installed() const { return installed_; }
    const std::optional<platform::packages::PackageId>& offered() const { return offered_; }
    // Ends when the lookup `start` began has ended (tests wait on it).
    bool looking() const { return looking_; }

    // The transactions' thread and connection (an implementation detail, named for its
    // helpers).
    struct Shared;

private:
    Task<void> lookUp();
    // `asked`: the user started it, and is told what it found, also when nothing or when
    // it failed; an automatic check tells only of an update.
    void startCheck(bool asked);
    Task<void> check(bool asked);
    Task<void> download(platform::packages::PackageId update);
    Task<void> installNow(platform::packages::PackageId update);

    Executor& main_;
    std::shared_ptr<Shared> shared_;
    std::string program_;
    std::unique_ptr<StandardDriver> windows_;
    GatedUserDriver* driver_ = nullptr;
    AppUpdatesDelegate* delegate_ = nullptr;
    std::optional<platform::packages::PackageId> installed_;
    std::optional<platform::packages::PackageId> offered_;
    std::optional<std::string> skipped_;  // the version the user skipped
    bool automatic_ = false;
    bool busy_ = false;
    bool looking_ = false;
    std::vector<ScopedJob> jobs_;
};

}  // namespace korvel::app
