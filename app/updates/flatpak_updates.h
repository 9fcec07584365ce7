#pragma once
// korvel updated by Flatpak, when it runs inside a Flatpak: the Flatpak portal's update
// monitor tells of a newer version, which is offered through the gate's update-found
// question (at once with automatic checks, else at the next check) and, when the user
// chooses to install, installed by the portal. A running Flatpak keeps the version it
// started with (its files stay until it ends), so korveld plays on through the install
// and nothing needs stopping until the user chooses to reopen korvel: the gate's
// ready-to-install question (the installed version, reopen now or later) lets the
// installer stop korveld, and the portal starts the newest installed version (Spawn) with
// korvel's own options and `kAfterUpdate`, which waits for this copy to leave before it
// opens; this one then quits. Later, or a reopen that can't be made, leaves this version
// playing (korveld started again) and the new one runs from korvel's next start. A failed
// or refused update is logged with the portal's sentence and may be tried again. The
// portal checks what it installs itself, and installs no version that asks for more
// permissions than this one.
//
// The portal's bus runs on a thread of its own; what it says comes back on the main
// thread, which never waits on the bus.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/updates/updates.h"
#include "platform/packages/flatpak_portal.h"

namespace korvel::app {

class FlatpakUpdates final : public UpdateFramework {
public:
    // Opens the portal with the deliverer it is given; none, with why, when it can't.
    using Connect = std::function<std::unique_ptr<platform::packages::FlatpakPortal>(
        platform::packages::FlatpakPortal::Deliver, std::string* why)>;
    FlatpakUpdates(Executor& main, Connect connect, std::unique_ptr<StandardDriver> windows);
    ~FlatpakUpdates() override;

    void answerThrough(GatedUserDriver& driver, AppUpdatesDelegate& delegate) override;

    // Asks for the update monitor; until the portal made it the framework is not `ready`.
    void start() override;
    bool ready() const override { return made_; }
    bool checksSignaturesItself() const override { return true; }
    void setSendsSystemProfile(bool) override {}  // the portal sends none
    bool canCheckForUpdates() const override { return ready() && !busy_; }
    bool automaticallyChecks() const override { return automatic_; }
    // The portal looks for updates by itself: automatic checks offer what it finds at once.
    void setAutomaticallyChecks(bool on) override;
    // Offers the update the portal told of, unless this version was skipped; nothing
    // when it told of none.
    void checkForUpdates() override;
    StandardDriver& standard() override { return *windows_; }

    // The newest version the portal told of (its commit), and the last progress it told.
    const std::optional<platform::packages::FlatpakUpdate>& offered() const { return offered_; }
    const std::optional<platform::packages::FlatpakProgress>& progress() const { return progress_; }
    // Ends when the monitor `start` asked for is made or refused (tests wait on it).
    bool looking() const { return looking_; }
    // Whether an offer or an update is under way.
    bool busy() const { return busy_; }

    // korvel's own arguments (the program first), which the new version is opened with
    // (but for the links among them, followed here already); none: it is not opened, and
    // runs from the next start.
    std::vector<std::string> arguments;
    // The folder it is opened in.
    std::string folder = "/";

    // How long an update may go without a word from the portal before it is given up
    // (and may be tried again).
    Executor::Duration quietLimit = std::chrono::minutes(10);

    // The version a question names: the commit's first twelve characters.
    static std::string version(const platform::packages::FlatpakUpdate& update);

private:
    void offer();
    // Offers what the portal told of, unless the user skipped that version (automatic checks).
    void offerUnlessSkipped();
    void install(platform::packages::FlatpakUpdate update);
    void heard(const platform::packages::FlatpakProgress& progress);
    // The update is installed: the user may reopen korvel on it now.
    void installed(const platform::packages::FlatpakUpdate& update);
    void reopen(const platform::packages::FlatpakUpdate& update);
    // Gives the update up once `quietLimit` passed without a word of the portal.
    Task<void> quiet();

    Executor& main_;
    Connect connect_;
    std::unique_ptr<StandardDriver> windows_;
    std::unique_ptr<platform::packages::FlatpakPortal> portal_;
    GatedUserDriver* driver_ = nullptr;
    AppUpdatesDelegate* delegate_ = nullptr;
    std::optional<platform::packages::FlatpakUpdate> offered_;
    std::optional<platform::packages::FlatpakUpdate> installing_;
    std::optional<platform::packages::FlatpakProgress> progress_;
    std::optional<std::string> skipped_;  // the commit the user skipped
    bool made_ = false;
    bool automatic_ = false;
    bool busy_ = false;
    bool looking_ = false;
    ScopedJob watch_;  // restarted at every word of the portal about the update
};

}  // namespace korvel::app
