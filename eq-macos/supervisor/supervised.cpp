#include "eq-macos/supervisor/supervised.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "eq-macos/support/log.h"

namespace korvel::engine {

Supervised::Supervised(std::shared_ptr<audio::Server> server, std::optional<Chain> wanted_chain, OnStatus on_status_,
                       OnApps on_apps_)
    : on_status(std::move(on_status_)), on_apps(std::move(on_apps_)), server_(std::move(server)) {
    wanted.value = std::move(wanted_chain);
    health.value = health::Watch(clock().now());
}

void Supervised::ask_replan() {
    std::lock_guard lock(replan.mutex);
    if (replan.value) replan.value();
}

void Supervised::publish(const Status& s) {
    {
        std::lock_guard lock(published.mutex);
        if (s.reading_uid != published.value.reading_uid || s.reading_seq >= published.value.reading_seq)
            published.value = s;
    }
    if (on_status) on_status(s);
}

void Supervised::report(const std::vector<apps::App>& list) {
    {
        std::lock_guard lock(apps.mutex);
        if (apps.value == list) return;
        apps.value = list;
    }
    if (on_apps) on_apps(list);
}

void Supervised::notify(audio::ObjectId device, const std::optional<std::string>& text) {
    if (text) log::line("korvel: telling the user: " + *text);
    {
        std::lock_guard lock(notice.mutex);
        if (text) notice.value.emplace(device, *text);
        else notice.value.reset();
    }
    std::uint64_t faults = work_ ? work_->live_faults() : 0;
    Status copy;
    {
        std::lock_guard lock(status.mutex);
        if (status.value.switch_notice == text) return;
        status.value.switch_notice = text;
        copy = status.value;
    }
    copy.clipped = faults;
    publish(copy);
}

bool Supervised::retrying() const {
    if (analysis_failed || placement_failed || scan_failed) return true;
    {
        std::lock_guard lock(status.mutex);
        const Status& s = status.value;
        if (s.error || s.handoff || s.volume_read != VolumeRead::fresh) return true;
    }
    return watch_failed;
}

bool Supervised::pause(audio::Nanos duration) {
    return !clock().wait_for(duration, [this] { return stopping.load(); });
}

void Supervised::regain() {
    std::lock_guard engine_lock(engine.mutex);
    Engine* e = engine.value.get();
    if (!e) return;
    if (!e->shared) throw std::logic_error("set during start");
    double wanted;
    {
        std::lock_guard lock(software.mutex);
        wanted = software.value.gain(e->uid, e->settable);
    }
    // A hush ahead of a switch keeps the output muted until its deadline; when it
    // runs out the sound comes back on the fast ramp.
    bool quick = false;
    double g = wanted;
    {
        std::lock_guard lock(hush_until.mutex);
        if (hush_until.value) {
            quick = true;
            if (clock().now() < *hush_until.value) {
                g = 0;
            } else {
                log::line("korvel: the hush ahead of a switch ran out: fading in");
                hush_until.value.reset();
            }
        }
    }
    if (quick)
        set_gain_quickly(*e->shared, g);
    else
        e->shared->software_gain.store(std::isnan(g) ? 0.0 : std::clamp(g, 0.0, 1.0));
    gain = wanted;
}

}  // namespace korvel::engine
