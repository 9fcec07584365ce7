/*
 * Turns the supervisor's requests about the background service into work on a systemd user unit.
 * Labels and definition names are reduced to the same unit name, which goes to systemctl for the
 * presence check and starting, and to the effects table for installing, removing and reading the
 * unit. Failures come back as plain answers with a log line, while cancellation travels on as an
 * exception. A set of names in flight keeps two unregistrations of one name from overlapping.
 */
#include "app/supervisor/agent_control.h"

#include "app/support/log.h"

namespace korvel::app {

int rawValue(ServiceStatus status) {
    switch (status) {
        case ServiceStatus::notRegistered: return 0;
        case ServiceStatus::enabled: return 1;
        case ServiceStatus::requiresApproval: return 2;
        case ServiceStatus::notFound: return 3;
    }
    return 0;
}

std::string zovAgentLabel(int port) {
    if (port == kZovDefaultPort) return kZovAgentLabel;
    return std::string(kZovAgentLabel) + "-" + std::to_string(port);
}

std::string zovAgentPlist(int port) { return zovAgentLabel(port) + ".plist"; }

std::string SystemdAgent::unit(const std::string& name) {
    std::string base = name;
    // Six is the length of ".plist"; a name without that ending is kept whole, so a label and its
    // definition reach the same unit.
    if (base.ends_with(".plist")) base.resize(base.size() - 6);
    return base + ".service";
}

Task<std::optional<std::int32_t>> SystemdAgent::systemctl(std::vector<std::string> arguments,
                                                          std::chrono::milliseconds timeout) {
    // Copied now because the arguments are moved into the call, and the log line below still needs
    // the word.
    std::string first = arguments.empty() ? "" : arguments.front();
    arguments.insert(arguments.begin(), "--user");
    // The systemctl the session finds, the same that installs and reads the unit.
    auto status = co_await live.runProgram("systemctl", std::move(arguments), timeout);
    if (!status) appLog("korvel: systemctl " + first + " timed out or couldn't run");
    co_return status;
}

Task<AgentPresence> SystemdAgent::presence(std::string label) {
    std::vector<std::string> arguments{"is-active", "--quiet", unit(label)};
    auto status = co_await systemctl(std::move(arguments), std::chrono::seconds(3));
    // is-active: 0 active; 3 inactive or unknown to systemd; anything else says nothing.
    if (status == 0) co_return AgentPresence::loaded;
    if (status == 3) co_return AgentPresence::absent;
    // A systemctl that timed out has no status, which equals neither 0 nor 3, and so ends here
    // too.
    co_return AgentPresence::unknown;
}

Task<void> SystemdAgent::kickstart(std::string label, bool restart) {
    std::vector<std::string> arguments{restart ? "restart" : "start", unit(label)};
    co_await systemctl(std::move(arguments), std::chrono::seconds(10));
}

Task<ServiceStatus> SystemdAgent::status(std::string plist) {
    auto read = live.agentStatus(unit(plist));
    co_return co_await std::move(read);
}

Task<bool> SystemdAgent::registerAgent(std::string plist) {
    ServiceStatus now = co_await status(plist);
    // The unit this application would install. A unit already there is trusted only when
    // it says the same: one left behind by another build, folder or port is written again.
    std::optional<std::string> text;
    if (service) {
        std::string whyNot;
        text = zovUnitText(*service, &whyNot);
        if (!text) {
            appLog("korvel: zov's launch agent: " + whyNot);
            co_return false;
        }
    }
    // No unit installed for the daemon and none to install: nothing to register, and
    // nothing to say.
    if (now == ServiceStatus::notFound && !text) co_return false;
    // With a text the unit is written even when it is already enabled, which replaces a stale one;
    // without a text, an enabled unit is left alone.
    if (now != ServiceStatus::enabled || text) {
        std::string failure;
        try {
            co_await live.registerAgent(unit(plist), std::move(text));
        } catch (const Cancelled&) {
            // Passed on, since an answer of false would make the daemon's `begin` switch to the
            // child.
            throw;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) {
            appLog("korvel: zov's launch agent: " + failure + "; starting zov as the app's child");
            co_return false;
        }
        // Read again, as registering without an error doesn't prove the unit enabled: one that
        // still needs approval is logged as 2 and answers false.
        now = co_await status(plist);
    }
    if (now != ServiceStatus::enabled) {
        appLog("korvel: zov's launch agent is " + std::to_string(rawValue(now)) + "; starting zov as the app's child");
        co_return false;
    }
    co_return true;
}

Task<bool> SystemdAgent::unregisterAgent(std::string plist) {
    std::string failure;
    try {
        co_await live.unregisterAgent(unit(plist));
        co_return true;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    appLog("korvel: unregistering " + plist + ": " + failure);
    co_return false;
}

Task<std::optional<bool>> Unregistering::unregister(std::string plist, AgentControl& control) {
    {
        std::lock_guard guard(lock_);
        // The braces release the lock before the wait below, so a second caller gets its none at
        // once instead of blocking.
        if (!inFlight_.insert(plist).second) co_return std::nullopt;
    }
    bool answer = false;
    try {
        answer = co_await control.unregisterAgent(plist);
    } catch (...) {
        std::lock_guard guard(lock_);
        // The name must leave the set on failure and cancellation as well, or later calls for it
        // would keep getting none.
        inFlight_.erase(plist);
        throw;
    }
    std::lock_guard guard(lock_);
    inFlight_.erase(plist);
    co_return answer;
}

}  // namespace korvel::app
