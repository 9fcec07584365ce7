/*
 * Registers handlers that carry a change in one domain to the others. They receive the previous
 * value, read the current one with `peek`, and act on the difference. The handlers capture `this`,
 * so the object must outlive any call to them. Hooks of the notices are tested before use because
 * they may be unset.
 */
#include "app/store/domain_links.h"

#include "app/store/connection_loop.h"

#include "app/store/domains/compare_hold.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/headphones_domain.h"
#include "app/store/domains/health_domain.h"
#include "app/store/domains/levels_domain.h"
#include "app/store/domains/notices_domain.h"
#include "app/store/domains/plugins_domain.h"
#include "app/store/domains/sound_domain.h"
#include "app/store/domains/volume_domain.h"
#include "app/store/domains/windows_domain.h"
#include "app/store/enabled_switch.h"

namespace korvel::app {

void DomainLinks::followCore() {
    // Other changes of the connection, with the connected state the same, leave the volume alone.
    core_.connection.onConnectionChange([this](const StoreConnection& previous) {
        if (previous.connected() != core_.connection.connection().peek().connected()) d_.volumes.restartUnread();
    });
    // The volume hears only of a real flip, while the notices' hook runs on each call.
    core_.health.followEnabled([this](const bool& previous) {
        const bool now = core_.health.enabled().peek();
        if (previous != now) d_.volumes.enabledChanged(now);
        if (d_.notices.followEnabled) d_.notices.followEnabled();
    });
    d_.sound.onAdvancedChange([this](const Advanced& previous) {
        if (!(previous == d_.sound.advanced().peek())) d_.volumes.dropEngineGain();
    });
    core_.health.followStatus([this](const DeviceStatus& previous) {
        const DeviceStatus& now = core_.health.status().peek();
        const bool outputChanged = previous.outputName != now.outputName;
        if (outputChanged && d_.notices.followOutput) d_.notices.followOutput();
        // A new sample rate on the same output drops the engine gain too, but does not restart the
        // unread volume.
        if (outputChanged || previous.sampleRate != now.sampleRate) d_.volumes.dropEngineGain();
        if (outputChanged)
            d_.volumes.restartUnread();
        else
            d_.volumes.followUnread();
        // Looked at last, after the volume has followed the new status, and only when a level or a
        // mute is waiting.
        const VolumeRequest& pending = d_.volumes.volumePending().peek();
        if (pending.db || pending.mute) d_.volumes.dropUnwritableVolume();
    });
}

void DomainLinks::followPanel() {
    d_.windows.followPanelOpen([this](const bool& was) {
        const bool now = d_.windows.panelOpen().peek();
        // A report that leaves the panel as it was must not count as another opening or closing.
        if (was == now) return;
        if (now) {
            d_.windows.opened(TipWindow::panel);
            // The user looks at the panel: a clipping notice is withdrawn and counts as seen.
            d_.notices.clippingNotifier().clear();
            if (d_.notices.userActed) d_.notices.userActed();
            d_.plugins.forgetTurnedOn();
        } else {
            d_.windows.closed(TipWindow::panel);
            d_.enabledSwitch.panelClosed();
        }
        // Runs on opening as well as closing, and on closing it comes before the edits are sent.
        d_.compare.release();
        if (now) return;
        d_.editing.sendEdits();
        // A headphone question the panel showed goes with it, counted as answered.
        d_.headphones.answerHeadphoneAsk(false);
    });
}

void DomainLinks::followOutput() {
    d_.sound.onOutputChange([this](const std::optional<OutputProfile>& previous) {
        const auto& now = d_.sound.output().peek();
        // Any difference in the profile drops the engine gain; the volume and the limiter's frames
        // wait for the identity check below.
        if (previous != now) d_.volumes.dropEngineGain();
        d_.headphones.outputChanged();
        d_.notices.clippingNotifier().follow();
        d_.notices.deviceNotifier().follow();
        // An output appearing, vanishing or changing its uid is another output. The `has_value`
        // comparison comes first, so `previous->uid` is read only when both profiles exist.
        const bool identityChanged = previous.has_value() != now.has_value() || (now && previous->uid != now->uid);
        if (!identityChanged) return;
        d_.volumes.outputChanged();
        d_.levels.forgetLimiterFrames();
    });
    d_.headphones.install();
}

}  // namespace korvel::app
