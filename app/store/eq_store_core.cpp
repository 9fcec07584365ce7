// The store's core group: the change handlers of the connection, the switch, the
// advanced settings and the device status; the switch itself and the build comparison.
#include "app/store/eq_store.h"

#include "app/redaction/failure_note.h"
#include "app/support/log.h"

namespace korvel::app {
// The body of POST /enabled.
struct EnabledRequest {
    bool enabled = true;
};
}  // namespace korvel::app

namespace korvel::app::json {
template <>
struct KeyTable<EnabledRequest> {
    static constexpr auto keys = std::tuple{key("enabled", &EnabledRequest::enabled)};
};
}  // namespace korvel::app::json

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

namespace {

bool isConnected(const EQStore::Connection& c) { return c.state == EQStore::Connection::State::connected; }

std::string replace(std::string text, const std::string& value) {
    auto at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// A localized message whose placeholders are filled in order.
AppMessage message(const std::string& english, const std::vector<std::string>& values = {}) {
    std::string shown = localized(english);
    std::string plain = english;
    for (const auto& v : values) {
        shown = replace(shown, v);
        plain = replace(plain, v);
    }
    return AppMessage{shown, plain};
}

}  // namespace

std::optional<AppMessage> EQStore::buildMismatch(const std::optional<std::string>& updatedFrom, const std::string& app,
                                                 const std::optional<std::string>& zov) {
    if (!zov || *zov == "dev" || app == "dev" || *zov == app) return std::nullopt;
    if (updatedFrom)
        return message("The update didn't finish: korvel's sound engine is from another version. Restart your computer.");
    if (zov->empty()) return message("korvel's sound engine is from an older version (this app %@). Restart korvel.", {app});
    return message("korvel's sound engine is from another version (%@, this app %@). Restart korvel.", {*zov, app});
}

std::optional<AppMessage> EQStore::buildMismatch() {
    return buildMismatch(updatedFrom, appBuild, zovBuild.get());
}

void EQStore::installCoreHandlers() {
    connection.onChange([this](const Connection& previous) {
        if (isConnected(previous) != isConnected(connection.peek())) volumes.restartUnread();
    });
    enabled.onChange([this](const bool& previous) {
        if (previous != enabled.peek()) volumes.enabledChanged(enabled.peek());
        if (followEnabled) followEnabled();
    });
    advanced.onChange([this](const Advanced& previous) {
        if (!(previous == advanced.peek())) dropEngineGain();
    });
    status.onChange([this](const DeviceStatus& previous) {
        const DeviceStatus& now = status.peek();
        const bool outputChanged = previous.outputName != now.outputName;
        if (outputChanged && followOutput) followOutput();
        if (outputChanged || previous.sampleRate != now.sampleRate) dropEngineGain();
        if (outputChanged)
            volumes.restartUnread();
        else
            volumes.followUnread();
        const VolumeRequest& pending = volumes.volumePending.peek();
        if (pending.db || pending.mute) volumes.dropUnwritableVolume();
    });
}

void EQStore::setEnabled(bool on) {
    enabled.set(on);
    if (!on) {
        unsolo();
        if (userActed) userActed();
    }
    const auto now = clock();
    eqToggles.push_back(now);
    if (eqToggles.size() > 3) eqToggles.erase(eqToggles.begin(), eqToggles.end() - 3);
    if (!presetsDomain.eqCompared.peek() && eqToggles.size() == 3 && now - eqToggles.front() <= 20s)
        presetsDomain.eqCompared.set(true);
    analytics->capture(events::eqToggled(on));
    auto ticket = gate.take(Topic::enabled, std::nullopt, true);
    // The state the daemon publishes brings its value; a failure that no newer switch
    // overtook re-reads it before the failure is shown and counted.
    stateMerge.switchSent();
    auto send = [](EQStore* store, bool on, ReplyGate::Ticket ticket) -> Task<void> {
        auto request = store->client_.revisioned<EmptyReply, EnabledRequest>("POST", "/enabled", EnabledRequest{on});
        try {
            auto landed = co_await std::move(request);
            store->stateMerge.switchEnded(landed.revision);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            store->stateMerge.switchEnded(std::nullopt);
            if (store->gate.verdict(ticket, true) == ReplyGate::Verdict::failed) store->resync();
            throw;
        }
        if (on && store->enabled.peek() && store->gate.verdict(ticket, false) == ReplyGate::Verdict::apply)
            store->readEngineGain();
    };
    perform(AnalyticsAction::enable, [this, on, ticket, send] { return send(this, on, ticket); });
}

namespace {
// A task that does not begin once it was cancelled before its first step: the store it
// would touch may be gone.
// (g++ 12 miscompiles a `co_await` inside a condition: the token is taken first.)
Task<void> unlessCancelled(Task<void> task) {
    CancelToken token = co_await currentToken();
    if (!token.cancelled()) co_await std::move(task);
}
}  // namespace

Job EQStore::start(Task<void> task) {
    std::erase_if(tasks_, [](const ScopedJob& job) { return job.job().done(); });
    Job job = spawn(main_, unlessCancelled(std::move(task)));
    tasks_.emplace_back(job);
    return job;
}

std::optional<std::int64_t> EQStore::storeRevision() const {
    if (stateRevision < 0) return std::nullopt;
    return stateRevision;
}

}  // namespace korvel::app
