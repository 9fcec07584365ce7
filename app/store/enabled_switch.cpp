#include "app/store/enabled_switch.h"

#include "app/store/domains/band_solo.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/volume_domain.h"

namespace korvel::app {
// The body of POST /enabled.
struct EnabledRequest {
    bool enabled = true;
};
}  // namespace korvel::app

namespace korvel::app::json {
KORVEL_APP_KEYS(EnabledRequest, key("enabled", &T::enabled));
}  // namespace korvel::app::json

namespace korvel::app {

using namespace std::chrono_literals;
using Topic = ReplyGate::Topic;

EnabledSwitch::EnabledSwitch(StoreShared& shared, HealthDomain& health, BandSolo& solo,
                             VolumeDomain& volumes, NoticesDomain& notices, Held held, std::function<void()> resync)
    : shared_(shared),
      health_(health),
      solo_(solo),
      volumes_(volumes),
      notices_(notices),
      held_(held),
      resync_(std::move(resync)) {}

void EnabledSwitch::set(bool on) {
    health_.switched(on);
    if (!on) {
        solo_.unsolo();
        if (notices_.userActed) notices_.userActed();
    }
    const auto now = shared_.now();
    toggles.push_back(now);
    if (toggles.size() > 3) toggles.erase(toggles.begin(), toggles.end() - 3);
    if (toggles.size() == 3 && now - toggles.front() <= 20s) setCompared(true);
    shared_.usage().capture(events::eqToggled(on));
    auto ticket = shared_.replyGate().take(Topic::enabled, std::nullopt, true);
    // The state the daemon publishes brings its value; a failure that no newer switch
    // overtook re-reads it before the failure is shown and counted.
    held_.sent();
    auto send = [](EnabledSwitch* eq, bool on, ReplyGate::Ticket ticket) -> Task<void> {
        auto request = eq->shared_.client().revisioned<EmptyReply, EnabledRequest>("POST", "/enabled", EnabledRequest{on});
        try {
            auto landed = co_await std::move(request);
            eq->held_.ended(landed.revision);
        } catch (const Cancelled&) {
            // Only the store's end cancels its tasks (a newer switch leaves an older one
            // to end, and the gate judges its reply): the merge holding the switch goes
            // with the store, and nothing of the store is touched as it goes.
            throw;
        } catch (...) {
            eq->held_.ended(std::nullopt);
            if (eq->shared_.replyGate().verdict(ticket, true) == ReplyGate::Verdict::failed) eq->resync_();
            throw;
        }
        if (on && eq->health_.enabled().peek() && eq->shared_.replyGate().verdict(ticket, false) == ReplyGate::Verdict::apply)
            eq->volumes_.readEngineGain();
    };
    shared_.perform(AnalyticsAction::enable, [this, on, ticket, send] { return send(this, on, ticket); });
}

void EnabledSwitch::panelClosed() {
    toggles.clear();
    setCompared(false);
}

}  // namespace korvel::app
