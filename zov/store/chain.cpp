// What plays on an output, decided from the store alone.

#include <cmath>

#include "korvel-host/plugin.h"
#include "korvel-host/sort_stages.h"
#include "plugins/limiter/settings.h"
#include "zov/store/chain.h"
#include "zov/store/overlay.h"
#include "zov/store/store.h"
#include "zov/store/sweep_preview.h"

namespace zov {

namespace {

constexpr std::size_t kChannels = 2;

using Plugins = std::vector<std::shared_ptr<korvel_host::Plugin>>;

// The plugins that run as stages, in chain order: all but the limiter.
Plugins staged(const Plugins& plugins) {
    // The limiter is left out here because it joins through limiter() and the plan instead.
    Plugins out;
    for (const auto& p : plugins) {
        if (p->id() != "limiter") out.push_back(p);
    }
    korvel_host::sort_stages(out, [](const auto& p) -> const std::string& { return p->id(); });
    return out;
}

// Plans a preset without bands, correction, stage gains or automatic preamp, for the times when
// the equaliser is off.
korvel_host::headroom::Plan flat_plan(double global_db, bool joins, bool matched, double extra_db, double rate_hz) {
    korvel::eq::Preset flat;
    flat.global = global_db;
    return korvel_host::headroom::plan(flat, std::nullopt, false, joins, matched, extra_db, rate_hz, kChannels, {});
}

}  // namespace

EqPair empty_pair(double trim_db) {
    EqPair pair;
    pair.second.trim_db = trim_db;
    return pair;
}

Chain Bypass::play(bool wanted, double extra_db) const {
    const double allowed_db = wanted ? extra_db : 0.0;
    double gain_db = trim_db;
    bool lowered = false;
    // The kept plan may allow more loudness than the limiter gives now, and the excess comes off
    // the gain. With a trim of 3 dB and a planned allowance of 6, an extra loudness of 2 gives 3 -
    // (6 - 2) = -1 dB; with the limiter unwanted it is 3 - 6 = -3 dB.
    if (plan.limiter_active && plan.allowance_db > allowed_db) {
        gain_db -= plan.allowance_db - allowed_db;
        lowered = true;
    }
    Chain chain;
    chain.eq = EqPair{preset, korvel::eq::Options{}};
    chain.eq->second.trim_db = gain_db;
    chain.plan = plan;
    if (lowered) chain.plan.trim_db = gain_db;
    if (!std::isnan(allowed_db)) chain.plan.allowance_db = std::min(plan.allowance_db, allowed_db);
    chain.plan.limiter_runs = wanted;
    chain.plan.limiter_active = plan.limiter_active && wanted;
    return chain;
}

const NamedPreset& Store::playing() const {
    if (overlay) {
        if (const NamedPreset* preset = get(overlay->preset)) return *preset;
    }
    return selected_preset();
}

const NamedPreset& Store::base_preset() const {
    const NamedPreset& base = draft ? *draft : playing();
    if (stand_in && stand_in->id == base.id) return *stand_in;
    return base;
}

const sweep_tune::Preview* Store::sweep_on(const std::optional<std::string>& uid) const {
    if (preview && uid && preview->uid == *uid) return preview.get();
    return nullptr;
}

// The first match decides: a sweep preview on this output, then a trial on it, then the output's
// correction. The preview and the trial need a uid, so without one neither applies.
Parts Store::parts(const std::optional<std::string>& uid, double rate_hz) const {
    Parts out;
    if (const sweep_tune::Preview* tuning = sweep_on(uid)) {
        out.preset.bands = tuning->baseline;
        out.preset.global = tuning->baseline_global_db;
        out.correction.emplace(tuning->builds_on ? tuning->builds_on->first : std::string("sweep-tune"),
                               tuning->correction());
        return out;
    }
    const NamedPreset& base = base_preset();
    const bool matched = advanced.matched;
    out.preset = base.realized(matched, rate_hz);
    if (trial && uid && trial->first == *uid) {
        out.correction.emplace(trial->second.id, trial->second.realized(matched, rate_hz));
        return out;
    }
    if (const NamedPreset* correction = this->correction(uid)) {
        if (correction->id == base.id) {
            // The same preset is never applied twice: it plays once, as the correction.
            out.correction.emplace(base.id, out.preset);
            // Cleared after the copy above, which needs the bands; the global gain stays.
            out.preset.bands.clear();
        } else {
            out.correction.emplace(correction->id, correction->realized(matched, rate_hz));
        }
    }
    return out;
}

Sound Store::sound(const std::optional<std::string>& uid, double rate_hz) const {
    Parts p = parts(uid, rate_hz);
    // The flag is the base preset's even while a sweep preview plays; chain() adds that case
    // itself.
    Sound out{std::move(p.preset), std::nullopt, base_preset().auto_preamp};
    if (p.correction) out.correction = std::move(p.correction->second);
    return out;
}

// Whether the limiter joins, and its extra loudness in dB. Settings that are missing or of the
// wrong type read as off, and an extra loudness that is no number or fails extra_loudness_ok stays
// 0.
std::pair<bool, double> Store::limiter(const Plugins& plugins, double rate_hz) const {
    bool enabled = false;
    double extra_db = 0.0;
    auto settings = this->plugins.find("limiter");
    if (settings != this->plugins.end() && settings->second.is_object()) {
        const auto* on = korvel::json::find(settings->second, "enabled");
        enabled = on != nullptr && on->is_boolean() && on->get<bool>();
        const auto* extra = korvel::json::find(settings->second, "extra_loudness_db");
        if (enabled && extra != nullptr && extra->is_number()) {
            const double db = extra->get<double>();
            if (korvel_limiter::extra_loudness_ok(db)) extra_db = db;
        }
    }
    // A sweep preview brings the limiter in even when it is switched off, then with an extra
    // loudness of 0.
    if (!preview && !enabled) return {false, extra_db};
    return {limiter_builds(plugins, rate_hz), extra_db};
}

PlannedChain Store::chain(const std::optional<std::string>& uid, const Plugins& plugins, double rate_hz) const {
    Parts p = parts(uid, rate_hz);
    PlannedChain out;
    korvel_host::headroom::StageList gains;
    for (const auto& stage : staged(plugins)) {
        auto [gain, revision] = stage->stage_gain_revised(kChannels, rate_hz);
        // One entry for each stage, also for those without a gain, so the entries line up with
        // options.stages, which active() fills from the same staged() order.
        out.planned.emplace_back(revision);
        if (gain) gains.emplace_back(stage->id(), std::move(*gain));
    }
    const bool automatic = base_preset().auto_preamp || sweep_on(uid) != nullptr;
    auto [joins, extra_db] = limiter(plugins, rate_hz);
    std::optional<korvel::eq::Preset> correction;
    if (p.correction) correction = p.correction->second;
    out.plan = korvel_host::headroom::plan(p.preset, correction, automatic, joins, advanced.matched, extra_db,
                                           rate_hz, kChannels, gains);
    out.joined = korvel_host::headroom::joined(p.preset, correction);
    return out;
}

Chain Store::active(const std::optional<std::string>& uid, const Plugins& plugins, double rate_hz) const {
    if (enabled) {
        PlannedChain planned = chain(uid, plugins, rate_hz);
        korvel::eq::Options options;
        for (const auto& stage : staged(plugins)) options.stages.push_back(stage);
        for (const auto& plugin : plugins) options.bands.push_back(plugin);
        options.planned = std::move(planned.planned);
        options.trim_db = planned.plan.trim_db;
        options.matched = advanced.matched;
        korvel::eq::Preset preset = std::move(planned.joined);
        preset.global = planned.plan.preamp_db;
        return Chain{EqPair{std::move(preset), std::move(options)}, std::move(planned.plan)};
    }
    auto [joins, extra_db] = limiter(plugins, rate_hz);
    if (advanced.level_match) {
        // A kept view is played with the limiter's state as it is now; without one the view is
        // worked out for this call.
        if (bypass_views[0]) return bypass_views[0]->play(joins, extra_db);
        return bypass(uid, plugins, rate_hz).play(joins, extra_db);
    }
    return Chain{std::nullopt, flat_plan(0.0, joins, advanced.matched, extra_db, rate_hz)};
}

Bypass Store::bypass(const std::optional<std::string>& uid, const Plugins& plugins, double rate_hz) const {
    const korvel_host::headroom::Plan full = chain(uid, plugins, rate_hz).plan;
    // A loudness of NaN counts as the lowest level, -24 dB; a known one is held within 24 dB
    // either way, so 30 becomes 24.
    const double level_db = std::isnan(full.loudness_db) ? -24.0 : std::clamp(full.loudness_db, -24.0, 24.0);
    auto [joins, extra_db] = limiter(plugins, rate_hz);
    Bypass view;
    view.preset.global = level_db;
    view.plan = flat_plan(level_db, joins, advanced.matched, extra_db, rate_hz);
    if (view.plan.boost_region) view.plan.boost_region->source.clear();
    view.plan.trim_db = full.trim_db;
    // The flat plan was made without the trim. The flag is set for it here, since play() lowers
    // the gain only while limiter_active is set.
    if (joins && full.trim_db != 0.0) view.plan.limiter_active = true;
    view.trim_db = full.trim_db;
    return view;
}

bool limiter_builds(const Plugins& plugins, double rate_hz) {
    for (const auto& plugin : plugins) {
        // A limiter that is loaded but cannot build at this rate counts as absent; the built one
        // serves only for this answer.
        if (plugin->id() == "limiter") return plugin->build(kChannels, rate_hz) != nullptr;
    }
    return false;
}

}  // namespace zov
