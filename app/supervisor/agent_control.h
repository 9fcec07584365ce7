#pragma once
// The daemon's background service, as the supervisor sees it: is it loaded, start it
// (or restart it), register and unregister it, read its registration. `AgentControl`
// is the interface; `SystemdAgent` keeps the daemon as a systemd user unit, reaching
// systemctl through the effects boundary, never through a shell. `Unregistering` lets
// one unregistration of a name run at a time.
//
// Names follow the service's job label ("com.korvel.korveld") and its definition's name
// ("com.korvel.korveld.plist"); the unit of both is "com.korvel.korveld.service". A korvel
// on another port has a daemon, and so a unit, of its own: "com.korvel.korveld-7600".

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/supervisor/zov_unit.h"
#include "app/system/live_effects.h"

namespace korvel::app {

inline constexpr const char* kZovAgentLabel = "com.korvel.korveld";
inline constexpr const char* kZovAgentPlist = "com.korvel.korveld.plist";
inline constexpr int kZovDefaultPort = 7531;

// The daemon's job label for a port: `kZovAgentLabel` on the default port (the name every
// earlier unit had), the label and "-" + the port on any other.
std::string zovAgentLabel(int port);
// The label's definition: the label + ".plist".
std::string zovAgentPlist(int port);

// What the service manager says about a job.
enum class AgentPresence { loaded, absent, unknown };

class AgentControl {
public:
    virtual ~AgentControl() = default;
    virtual Task<AgentPresence> presence(std::string label) = 0;
    // True when the agent is registered and enabled, and runs what this application
    // would run.
    virtual Task<bool> registerAgent(std::string plist) = 0;
    // True when unregistered.
    virtual Task<bool> unregisterAgent(std::string plist) = 0;
    // Starts the job when it is not running; with `restart`, stops a running one first.
    virtual Task<void> kickstart(std::string label, bool restart) = 0;
    virtual Task<ServiceStatus> status(std::string plist) = 0;
};

class SystemdAgent final : public AgentControl {
public:
    // With `service`, registering installs the daemon's unit, or rewrites one that runs
    // anything else; one that cannot be written safely is refused and said why.
    explicit SystemdAgent(LiveEffects live, std::optional<ZovService> service = std::nullopt)
        : live(std::move(live)), service(std::move(service)) {}

    LiveEffects live;
    std::optional<ZovService> service;

    // "com.korvel.korveld" and "com.korvel.korveld.plist" both give
    // "com.korvel.korveld.service".
    static std::string unit(const std::string& name);

    Task<AgentPresence> presence(std::string label) override;
    Task<bool> registerAgent(std::string plist) override;
    Task<bool> unregisterAgent(std::string plist) override;
    Task<void> kickstart(std::string label, bool restart) override;
    Task<ServiceStatus> status(std::string plist) override;

private:
    // systemctl --user with the arguments; none when it did not run or end in time
    // (logged "korvel: systemctl <first argument> timed out or couldn't run").
    Task<std::optional<std::int32_t>> systemctl(std::vector<std::string> arguments, std::chrono::milliseconds timeout);
};

class Unregistering {
public:
    // None at once when an unregistration of the name is already running; otherwise the
    // control's answer.
    Task<std::optional<bool>> unregister(std::string plist, AgentControl& control);

private:
    std::mutex lock_;
    std::set<std::string> inFlight_;  // guarded by lock_
};

// The ServiceManagement-style raw value of a status: 0 not registered, 1 enabled,
// 2 requires approval, 3 not found.
int rawValue(ServiceStatus status);

}  // namespace korvel::app
