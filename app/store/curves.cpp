/*
 * Computes the curves the views draw, all on one logarithmic frequency grid so that they can be
 * added point by point. A preset goes through `realized`, then `bandCurve` for each band, then
 * `summed`; `preset` puts a one-entry cache in front of that path. Plugin curves arrive on the
 * reply's own frequencies and pass through `plugins` and `resample` before they are summed, tested
 * for an audible change or named.
 */
#include "app/store/curves.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <QLocale>
#include <QStringList>

#include "app/store/curve_functions.h"
#include "app/client/app_message.h"

namespace korvel::app {

namespace {

struct Key {
    Kind kind;
    std::vector<Band> bands;
    double rateHz;
    bool matched;
    bool operator==(const Key&) const = default;  // a rate that is not a number never matches
};

std::mutex& lastLock() {
    static std::mutex lock;
    return lock;
}

std::optional<std::pair<Key, PresetCurves>>& last() {
    static std::optional<std::pair<Key, PresetCurves>> entry;  // guarded by lastLock()
    return entry;
}

std::vector<double> zeros() { return std::vector<double>(Curves::frequencies().size(), 0.0); }

// One band's curve on the grid, and the preset's curves from its bands' curves.
std::vector<double> bandCurve(const Band& band, double rateHz, bool matched);
PresetCurves summed(const std::vector<Band>& bands, std::vector<std::vector<double>> curves);

}  // namespace

const std::vector<double>& Curves::frequencies() {
    static const std::vector<double> grid = [] {
        std::vector<double> f(static_cast<std::size_t>(responsePoints));
        // The divisor is a double because an integer division would give 0 for every point but the
        // last. Neighbouring points differ by a factor of about 1.029, and the ends are 20 Hz and
        // 20000 Hz.
        for (int j = 0; j < responsePoints; ++j) f[static_cast<std::size_t>(j)] = 20 * std::pow(1000.0, j / 239.0);
        return f;
    }();
    return grid;
}

double Curves::graphicOctaves() {
    static const double octaves = eq_graphic_octaves();
    return octaves;
}

// The curves are computed with the lock released, so two threads may work at once. Each returns
// its own result and the later one to finish leaves its entry in the cache.
PresetCurves Curves::preset(const Preset& preset, double rateHz, bool matched) {
    Key key{preset.kind, preset.bands, rateHz, matched};
    std::optional<std::pair<Key, PresetCurves>> seen;
    {
        std::lock_guard guard(lastLock());
        seen = last();
    }
    if (seen && seen->first == key) return seen->second;
    // A drag changes one band at a time: a parametric preset's bands that are as the
    // entry's keep their curves, and the totals are summed again in band order.
    PresetCurves curves;
    // Graphic presets are left out because the solver makes each band's gain depend on all ten
    // sliders, so one moved slider can change every curve. For other kinds the key's bands are the
    // bands that play, which is why they can be compared index by index with the cached curves.
    if (seen && preset.kind != Kind::graphic && seen->first.kind == key.kind && seen->first.rateHz == rateHz &&
        seen->first.matched == matched && seen->first.bands.size() == key.bands.size() &&
        seen->second.bands.size() == key.bands.size()) {
        std::vector<std::vector<double>> known;
        known.reserve(key.bands.size());
        // Moving the curves out is allowed since `seen` is this call's own copy; the shared entry
        // keeps its curves.
        for (std::size_t i = 0; i < key.bands.size(); ++i)
            known.push_back(seen->first.bands[i] == key.bands[i] ? std::move(seen->second.bands[i]) : bandCurve(key.bands[i], rateHz, matched));
        curves = summed(key.bands, std::move(known));
    } else {
        curves = computed(preset, rateHz, matched);
    }
    std::lock_guard guard(lastLock());
    last() = std::pair{std::move(key), curves};
    return curves;
}

// Works without reading or replacing the cache entry.
PresetCurves Curves::computed(const Preset& preset, double rateHz, bool matched) {
    const std::vector<Band> bands = realized(preset, rateHz, matched);
    std::vector<std::vector<double>> curves;
    curves.reserve(bands.size());
    for (const Band& band : bands) curves.push_back(bandCurve(band, rateHz, matched));
    return summed(bands, std::move(curves));
}

namespace {

std::vector<double> bandCurve(const Band& band, double rateHz, bool matched) {
    const auto& grid = Curves::frequencies();
    std::vector<double> curve = zeros();
    // A code that does not fit the one-byte set draws flat.
    const bool known = band.type >= 0 && band.type <= 255;
    // The range is tested before the cast because 256 would become code 0 and draw another type's
    // curve. A bypassed or unknown band still returns a full row of zeros, which keeps curves and
    // bands aligned by index. A missing `q` is passed as 0, so the bandwidth governs.
    if (!band.bypass && known)
        eq_band_response_db(static_cast<std::uint8_t>(band.type), matched, grid.data(), curve.data(), grid.size(),
                            band.frequency, band.gain, band.bandwidth, band.q.value_or(0), rateHz);
    return curve;
}

PresetCurves summed(const std::vector<Band>& bands, std::vector<std::vector<double>> curves) {
    PresetCurves out;
    // Bands play one after another, so their levels in dB add. A band without a channel list
    // counts in both totals, one listing only 1 counts in the right, and one with an empty list in
    // neither.
    out.channels = {zeros(), zeros()};
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const Band& band = bands[b];
        for (int c = 0; c < 2; ++c) {
            const bool applies = !band.channels || std::find(band.channels->begin(), band.channels->end(), c) !=
                                                       band.channels->end();
            if (!applies) continue;
            auto& total = out.channels[static_cast<std::size_t>(c)];
            for (std::size_t i = 0; i < total.size(); ++i) total[i] += curves[b][i];
        }
    }
    // Moved only now, since the loop above still reads the curves.
    out.bands = std::move(curves);
    return out;
}

}  // namespace

std::vector<Band> Curves::realized(const Preset& preset, double rateHz, bool matched) {
    // The solver's arrays hold exactly ten values, so a graphic preset of another size is returned
    // unchanged.
    if (preset.kind != Kind::graphic || preset.bands.size() != 10) return preset.bands;
    double targets[10];
    double gains[10];
    // A graphic band's stored gain is its slider's level. Neighbouring bands overlap, so the gain
    // that plays differs from it and comes from the solver.
    for (std::size_t i = 0; i < 10; ++i) targets[i] = preset.bands[i].gain;
    eq_graphic_solve(targets, matched, gains, rateHz);
    std::vector<Band> bands = preset.bands;
    for (std::size_t i = 0; i < 10; ++i) {
        bands[i].gain = gains[i];
        bands[i].bandwidth = graphicOctaves();
    }
    return bands;
}

// `curve` must be as long as `from`, and `from` needs at least two positive, ascending
// frequencies; `plugins` checks the lengths before calling.
std::vector<double> Curves::resample(const std::vector<double>& curve, const std::vector<double>& from) {
    const auto& grid = frequencies();
    if (from.size() == grid.size()) {
        bool same = true;
        // The comparison is relative, so frequencies that differ from the grid only by rounding
        // still return the curve untouched.
        for (std::size_t i = 0; i < grid.size() && same; ++i) same = std::abs(from[i] / grid[i] - 1) < 1e-9;
        if (same) return curve;
    }
    std::vector<double> out(grid.size());
    // The grid ascends, so `k` only moves forward and one pass over `from` is enough. It stops at
    // the last pair, which keeps `k + 1` within the array.
    std::size_t k = 0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const double f = grid[i];
        while (k + 2 < from.size() && f > from[k + 1]) ++k;
        // Between samples of 0 dB at 100 Hz and 6 dB at 1000 Hz, a point near 316 Hz has t of
        // about 0.5 and reads about 3 dB. The clamp holds the first and last levels beyond the
        // ends of `from` instead of extending the slope.
        const double t = std::clamp(std::log(f / from[k]) / std::log(from[k + 1] / from[k]), 0.0, 1.0);
        out[i] = curve[k] + (curve[k + 1] - curve[k]) * t;
    }
    return out;
}

std::vector<PluginCurve> Curves::plugins(const ResponseCurve& reply) {
    std::vector<PluginCurve> candidates;
    if (reply.correction && !reply.correction->channels.empty()) {
        // A correction with one channel leaves `right` empty, and `sum` then uses `db` for both
        // sides.
        PluginCurve c{"correction", reply.correction->channels[0], std::nullopt};
        if (reply.correction->channels.size() >= 2) c.right = reply.correction->channels[1];
        candidates.push_back(std::move(c));
    }
    if (reply.plugins) candidates.insert(candidates.end(), reply.plugins->begin(), reply.plugins->end());
    std::vector<PluginCurve> out;
    const std::size_t n = reply.frequencies.size();
    for (PluginCurve& c : candidates) {
        // Checked before `resample`, which indexes both arrays alike and needs two samples. A
        // right side of the wrong length drops the whole curve, not just that side.
        if (n < 2 || c.db.size() != n || (c.right && c.right->size() != n)) continue;
        c.db = resample(c.db, reply.frequencies);
        if (c.right) c.right = resample(*c.right, reply.frequencies);
        out.push_back(std::move(c));
    }
    return out;
}

bool Curves::changesSound(const std::vector<PluginCurve>& curves) {
    auto moves = [](const std::vector<double>& v) {
        return std::any_of(v.begin(), v.end(), [](double db) { return std::abs(db) > 0.1; });
    };
    return std::any_of(curves.begin(), curves.end(),
                       [&](const PluginCurve& c) { return moves(c.db) || (c.right && moves(*c.right)); });
}

std::vector<double> Curves::sum(const std::vector<PluginCurve>& curves, int channel) {
    std::vector<double> out = zeros();
    for (const PluginCurve& c : curves) {
        const auto& values = channel == 1 && c.right ? *c.right : c.db;
        for (std::size_t i = 0; i < out.size() && i < values.size(); ++i) out[i] += values[i];
    }
    return out;
}

std::vector<double> Curves::total(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] + b[i];
    return out;
}

std::string Curves::pluginName(const std::string& id) {
    if (id == "loudness") return localized("Loudness Compensation");
    if (id == "widener") return localized("Speaker Widener");
    if (id == "convolver") return localized("Convolution");
    if (id == "dac-sync") return localized("RER Odud");
    // Other ids become words: "bass-boost" reads "Bass Boost". These are not localized.
    QStringList words;
    for (const QString& piece : QString::fromStdString(id).split('-', Qt::SkipEmptyParts))
        words << piece.left(1).toUpper() + piece.mid(1).toLower();
    return words.join(' ').toStdString();
}

std::optional<std::string> Curves::names(const std::vector<PluginCurve>& curves) {
    QStringList named;
    // Each curve is tested alone, so two stages that cancel each other are both named.
    for (const PluginCurve& c : curves)
        if (changesSound({c})) named << QString::fromStdString(pluginName(c.id));
    if (named.isEmpty()) return std::nullopt;
    return QLocale().createSeparatedList(named).toStdString();
}

int Curves::index(double hz) {
    // Written as a negation so that a value that is not a number is caught too.
    if (!(hz > 0) || !std::isfinite(hz)) return 0;
    // The inverse of the grid's formula: 200 Hz gives 1 / 3 * 239 = 79.67, so point 80.
    // Frequencies outside the grid land on its first or last point.
    const double x = std::log10(hz / 20) / 3 * 239;
    return static_cast<int>(std::clamp(std::round(x), 0.0, 239.0));
}

}  // namespace korvel::app
