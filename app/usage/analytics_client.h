#pragma once
// `AnalyticsClient`: the process's usage reporting. It stamps each event with the common
// properties, the session id and the time, keeps the events in a queue that survives
// restarts (at most 1000, oldest dropped first) and sends them in batches of at most 100:
// every 30 s, and at once when 50 wait. What leaves the machine is bounded three ways:
// - nothing is recorded or sent without a project key and a base address to send to;
// - while the user's switch is off nothing is recorded, and only the note that it was
//   turned off is sent;
// - only the properties the event catalogue allows for each event are kept, every event
//   carries "$geoip_disable", and no name, search text or error text is among them.
//
// Main thread only. A batch in flight is tied to the head of the queue by its length, so
// events captured meanwhile are appended and a reply removes exactly what it carried;
// clearing the queue during a send makes the reply remove nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>
#include <nlohmann/json.hpp>

#include "app/client/http.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/system/live_effects.h"
#include "app/usage/analytics.h"
#include "app/support/defaults.h"

namespace korvel::app {

class AnalyticsClient {
public:
    using Clock = std::chrono::system_clock;

    // `key`: the project key; `endpoint`: the batch address ("…/batch/"); without either
    // the client is inert. `sends`: whether the send loop runs (and a long queue sends).
    AnalyticsClient(Executor& main, std::optional<std::string> key, std::optional<QUrl> endpoint,
                    std::shared_ptr<Defaults> defaults, bool sends);
    ~AnalyticsClient();
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // The key and batch address from the environment ("KORVEL_POSTHOG_KEY",
    // "KORVEL_ANALYTICS_URL" as the base address), read once per process.
    static std::optional<std::string> keyFromEnvironment();
    static std::optional<QUrl> endpointFromEnvironment();

    // Sends through the effects table from now on (before: every send fails).
    void sendThrough(const LiveEffects& live);
    // The sink the store records into: every event, identity and choice goes to this client.
    Analytics sink();
    // Points the sinks of `analytics` at this client; its daily snapshot stays as it is.
    void feed(Analytics& analytics);

    void capture(const AnalyticsEvent& event);
    void identify(const std::string& user);
    void reset();
    void setEnabled(bool enabled);
    // Sends at most one batch.
    Task<void> flush();
    // Records the daily snapshot when it is due.
    void sendDailyState();
    // Writes the queue into the defaults ("analyticsQueue").
    void saveQueue();

    bool firstLaunch = false;
    std::string anonymousID;
    std::optional<std::string> userID;
    struct Session {
        std::string id;
        Clock::time_point last;
    } session;
    std::vector<nlohmann::json> queue;
    bool sending = false;
    std::size_t inFlight = 0;
    // The send step: the body in, whether the service took it.
    std::function<Task<bool>(std::string)> post;
    std::function<Task<HttpExchange>(HttpRequest)> transport;
    std::function<std::optional<AnalyticsEvent>()> dailyState = [] { return std::optional<AnalyticsEvent>(); };
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The system clock the session reads (replaceable in tests).
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    bool signingUp = false;

    // A version-7 UUID for the time, in lower case.
    static std::string uuidv7(Clock::time_point at);
    static bool isOffNote(const nlohmann::json& record);
    static nlohmann::json locationOff(nlohmann::json record);
    // The event's properties the catalogue allows; none for an event it does not know.
    static std::optional<nlohmann::json> allowed(const AnalyticsEvent& event);

    static constexpr std::size_t kMaxQueue = 1000;
    static constexpr std::size_t kBatch = 100;
    static constexpr std::size_t kSendAt = 50;

private:
    bool enabled() const;
    bool live() const { return key_.has_value() && endpoint_.has_value(); }
    void enqueue(const std::string& name, nlohmann::json properties);
    nlohmann::json common();
    Task<bool> httpPost(std::string body);
    Task<void> loop();

    Executor& main_;
    std::optional<std::string> key_;
    std::optional<QUrl> endpoint_;
    std::shared_ptr<Defaults> defaults_;
    bool sends_;
    std::vector<ScopedJob> jobs_;
};

}  // namespace korvel::app
