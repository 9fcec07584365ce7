// GET /response?points=N: the curves the application draws: the level change of what
// plays on the current output, per channel, over a logarithmic grid from 20 Hz to
// 20 kHz, with the output's correction, a Sweep Tune preview and the plugins' stages.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "zov/http/route_inputs.h"
#include "zov/plugins/fanout.h"
#include "zov/plugins/gating.h"
#include "zov/routes/presets.h"
#include "zov/store/seen_store.h"
#include "zov/store/sweep_preview.h"

namespace zov {

namespace json = korvel::json;

namespace {

// A count outside 2 to 2000 is clamped, not refused: 1 becomes 2 and 5000 becomes 2000. The lower
// bound also keeps log_grid from dividing by zero.
constexpr std::uint64_t kDefaultPoints = 200, kFewestPoints = 2, kMostPoints = 2000;
// Deeper notches are drawn at the floor; so is a value that is not a number.
constexpr double kFloorDb = -200.0;

// Equal ratios over three decades, both ends included: 4 points give 20, 200, 2000 and 20000 Hz.
// Needs at least 2 points.
std::vector<double> log_grid(std::size_t points) {
    std::vector<double> freqs(points);
    for (std::size_t i = 0; i < points; ++i)
        freqs[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / static_cast<double>(points - 1));
    return freqs;
}

}  // namespace

json::Value curves(const korvel::eq::Preset& preset, const std::vector<double>& freqs_hz, bool matched, double rate_hz) {
    json::Value channels = json::Value::array();
    for (std::size_t channel = 0; channel < 2; ++channel) {
        json::Value line = json::Value::array();
        // NaN is tested for by itself because it compares false with the floor and would otherwise
        // pass through. A value of -250 dB is drawn at -200.
        for (double db : preset.curve_db(channel, freqs_hz, matched, rate_hz))
            line.push_back(std::isnan(db) || db < kFloorDb ? kFloorDb : db);
        channels.push_back(std::move(line));
    }
    return channels;
}

// Gathers what it needs under the store lock, then computes the curves without it, so up to 2000
// points per curve don't hold up other requests. What leaves the locked block is therefore held in
// the locals declared before it.
Routed get_response(StoreService& store, EngineService& engine, PluginService& plugins, const Call& call) {
    std::uint64_t points = kDefaultPoints;
    if (auto raw = raw_value(call.query, "points")) {
        auto number = query_number("points", *raw);
        if (auto* refusal = std::get_if<StatusText>(&number)) return *refusal;
        points = std::clamp(std::get<std::uint64_t>(number), kFewestPoints, kMostPoints);
    }
    const double rate_hz = engine.sample_rate();

    bool matched = false;
    Parts parts;
    std::string correction_name;
    std::optional<sweep_tune::Preview> preview;
    std::vector<PluginHandle> staged;
    {
        auto held = store.lock();
        // The reads below go through seen rather than held, so the curves follow the view of
        // whoever asks, phone or computer.
        SeenStore seen(*held, FROM_PHONE);
        matched = seen->advanced.matched;
        const std::optional<std::string> uid = *engine.current_output.lock();
        parts = seen->parts(uid, rate_hz);
        if (const sweep_tune::Preview* tuning = seen->sweep_on(uid)) preview = *tuning;
        if (parts.correction) {
            const std::string& id = parts.correction->first;
            // The trial's preset comes before a stored one with the same id, so the name matches
            // what is being tried.
            const NamedPreset* named = seen->trial && seen->trial->second.id == id ? &seen->trial->second : seen->get(id);
            // A preview that builds on nothing gives its own label. Otherwise the preset's name is
            // used, or the bare id when no preset has it.
            correction_name = preview && !preview->builds_on ? "Sweep Tune" : named ? named->name : id;
        }
        // Without engine control there are no faults to ask, so no plugin is left out.
        const auto held_out =
            engine.control ? engine.control->faults().left_out() : std::map<std::string, std::string>{};
        auto id_of = [](const PluginHandle& p) -> const std::string& { return p->id(); };
        staged = stages(ungated(plugins.copy(), *seen, uid, held_out, id_of), id_of);
    }

    const std::vector<double> freqs = log_grid(points);
    json::Value reply{{"sample_rate", rate_hz}, {"frequencies", freqs}};
    reply["channels"] = curves(parts.preset, freqs, matched, rate_hz);
    // Set to null first, so the field is in the reply even when there is no correction; preview is
    // treated the same way.
    reply["correction"] = nullptr;
    if (parts.correction)
        reply["correction"] = json::Value{{"channels", curves(parts.correction->second, freqs, matched, rate_hz)},
                                          {"preset", correction_name}};
    reply["preview"] = nullptr;
    if (preview) {
        korvel::eq::Preset drafted;
        // Only the bands are filled in, so this curve shows the draft by itself, apart from the
        // preset and the correction.
        drafted.bands = preview->drafted;
        reply["preview"] = json::Value{{"channels", curves(drafted, freqs, matched, rate_hz)},
                                       {"draft_revision", preview->draft_revision},
                                       {"label", "Sweep Tune draft"},
                                       {"session", preview->session}};
    }
    reply["plugins"] = plugin_curves(staged, freqs, rate_hz);
    return reply;
}

}  // namespace zov
