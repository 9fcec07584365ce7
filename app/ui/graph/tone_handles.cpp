/*
 * Turns tone settings into points on the graph and pointer movement back into settings. For
 * drawing, `place` feeds `natural`, and `drawn` then runs `apart` twice over the result. For a
 * drag, `apply` converts the movement to decibels and hertz and sends each affected field through
 * `magnet`, measuring from the natural location and not the pushed-apart one. The track tables tie
 * each field to its range, detents and rounding, and are the only state kept between calls. An
 * empty `Knows` counts as knowing every field.
 */
#include "app/ui/graph/tone_handles.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QLocale>

#include "app/client/app_message.h"
#include "app/store/sound_cards.h"
#include "app/support/format.h"
#include "app/ui/graph/point_drag.h"

namespace korvel::app::ui::ToneHandles {

namespace {

using Field = ToneSettings::Field;

double filledValue(const ToneSettings& tone, Field f) { return (tone.filled().*f).value_or(0); }

// Whole hertz below 100 Hz, tens below 1 kHz, hundreds below 10 kHz, then 500 Hz steps.
double roundHz(double hz) {
    // The step follows the value before rounding: 996 uses tens and becomes 1000, and 12300 uses
    // 500s and becomes 12500.
    const double step = hz < 100 ? 1 : hz < 1000 ? 10 : hz < 10000 ? 100 : 500;
    return std::round(hz / step) * step;
}

std::function<double(double)> roundTo(double step) {
    // Dividing by a whole count gives the same double as the written decimal, so 0.32 becomes
    // exactly 0.3, where 3 * 0.1 would not. The equality tests in `apply` and `nudged` lean on
    // this. The step must divide 1 evenly, and one above 2 would make the count zero.
    const double n = std::round(1 / step);
    return [n](double v) { return std::round(v * n) / n; };
}

// One field's track: its range and scale, detents and rounding.
struct Setting {
    // A pointer to member, so the same code can read and write whichever setting the track belongs
    // to.
    Field field;
    Magnet::Track track;
    std::function<double(double)> round;
};

Setting frequency(Field f, double lower, double upper, std::vector<double> detents) {
    return {f, Magnet::Track(lower, upper, SliderScale::log, detents), roundHz};
}

Setting linear(Field f, double lower, double upper, double step, std::vector<double> detents) {
    return {f, Magnet::Track(lower, upper, SliderScale::linear, detents), roundTo(step)};
}

const Setting& tiltTrack() {
    // Built on first use and kept for the life of the program, so handing out a reference is fine;
    // the other tables work the same way.
    static const Setting s = linear(&ToneSettings::tilt, -1.5, 1.5, 0.1, {-1, -0.5, 0, 0.5, 1});
    return s;
}
const Setting& pivotTrack() {
    static const Setting s = frequency(&ToneSettings::pivotHz, 200, 5000, {250, 500, 1000, 2000, 4000});
    return s;
}
const Setting& gainTrack(ToneHandle h) {
    static const Setting bass = linear(&ToneSettings::bass, -12, 12, 0.5, {-12, -9, -6, -3, 0, 3, 6, 9, 12});
    static const Setting treble = linear(&ToneSettings::treble, -12, 12, 0.5, {-12, -9, -6, -3, 0, 3, 6, 9, 12});
    static const Setting mid = linear(&ToneSettings::mid, -6, 6, 0.5, {-6, -3, 0, 3, 6});
    static const Setting mid2 = linear(&ToneSettings::mid2, -6, 6, 0.5, {-6, -3, 0, 3, 6});
    switch (h) {
        case ToneHandle::bass: return bass;
        case ToneHandle::treble: return treble;
        case ToneHandle::mid: return mid;
        case ToneHandle::mid2: return mid2;
        case ToneHandle::tilt: break;
    }
    // The tilt has no gain of its own, so its slope takes that role and `nudged` needs no special
    // case.
    return tiltTrack();
}
const Setting& hzTrack(ToneHandle h) {
    static const Setting bass = frequency(&ToneSettings::bassHz, 20, 500, {32, 63, 125, 250, 500});
    static const Setting mid = frequency(&ToneSettings::midHz, 150, 6000, {250, 500, 1000, 2000, 4000});
    static const Setting mid2 = frequency(&ToneSettings::mid2Hz, 150, 6000, {250, 500, 1000, 2000, 4000});
    static const Setting treble = frequency(&ToneSettings::trebleHz, 1000, 16000, {1000, 2000, 4000, 8000, 16000});
    switch (h) {
        case ToneHandle::bass: return bass;
        case ToneHandle::mid: return mid;
        case ToneHandle::mid2: return mid2;
        case ToneHandle::treble: return treble;
        case ToneHandle::tilt: break;
    }
    // The tilt's sideways track is its pivot.
    return pivotTrack();
}
const Setting& widthTrack(ToneHandle h) {
    static const Setting mid = linear(&ToneSettings::midWidth, 0.5, 3, 0.1, {0.5, 1, 1.5, 2, 3});
    static const Setting mid2 = linear(&ToneSettings::mid2Width, 0.5, 3, 0.1, {0.5, 1, 1.5, 2, 3});
    return h == ToneHandle::mid2 ? mid2 : mid;
}
const Setting& qTrack(ToneHandle h) {
    static const Setting bass = {&ToneSettings::bassQ,
                                 Magnet::Track(0.5, 1.5, SliderScale::log, {0.5, 0.71, 1, 1.41}), roundTo(0.01)};
    static const Setting treble = {&ToneSettings::trebleQ,
                                   Magnet::Track(0.5, 1.5, SliderScale::log, {0.5, 0.71, 1, 1.41}), roundTo(0.01)};
    return h == ToneHandle::treble ? treble : bass;
}
const Setting& slopeTrack(ToneHandle h) {
    // Without detents a slope drag never reports a tick; its values are only rounded to whole
    // numbers.
    static const Setting bass = linear(&ToneSettings::bassSlope, 3, 12, 1, {});
    static const Setting treble = linear(&ToneSettings::trebleSlope, 3, 12, 1, {});
    return h == ToneHandle::treble ? treble : bass;
}

// The unclamped position of a value on a track.
double openPosition(const Magnet::Track& t, double v) {
    // Left unclamped so that `magnet` can measure a pointer beyond the track's ends. On a log
    // track from 200 to 5000, 1000 lies at log2(5) / log2(25) = 0.5. The value must be above zero
    // there.
    if (t.scale == SliderScale::log) return std::log2(v / t.lower) / std::log2(t.upper / t.lower);
    return (v - t.lower) / (t.upper - t.lower);
}

// Pushes the points apart sideways in the direction, none beyond the limit.
std::vector<QPointF> apart(const std::vector<QPointF>& points, double direction, double limit) {
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Points are placed in the order they are met going in the push direction. The stable sort
    // keeps handles with equal x in list order, so they do not swap from one call to the next.
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return points[a].x() * direction < points[b].x() * direction;
    });
    std::vector<QPointF> out = points;
    std::vector<std::size_t> placed;
    for (std::size_t i : order) {
        double x = std::min(limit, points[i].x());
        const double y = points[i].y();
        // Moving clear of one placed point can run into another already checked, so the scan
        // repeats until nothing moves. Each push goes further in the same direction, past one of a
        // finite set, so it ends.
        for (bool moved = true; moved;) {
            moved = false;
            for (std::size_t j : placed) {
                const double dy = out[j].y() - y;
                if (std::abs(dy) >= spread) continue;
                // Height already separates the points in part: 10 apart vertically leaves sqrt(324
                // - 100), about 15, to find sideways.
                const double room = std::sqrt(spread * spread - dy * dy);
                // The small slack keeps a point just placed at exactly `room` from counting as too
                // close through rounding, which could repeat the loop forever.
                if (std::abs(x - out[j].x()) < room - 0.001) {
                    x = out[j].x() + direction * room;
                    moved = true;
                }
            }
        }
        out[i] = QPointF(x, y);
        placed.push_back(i);
    }
    return out;
}

}  // namespace

Field field(ToneHandle handle) {
    switch (handle) {
        case ToneHandle::tilt: return &ToneSettings::tilt;
        case ToneHandle::bass: return &ToneSettings::bass;
        case ToneHandle::mid: return &ToneSettings::mid;
        case ToneHandle::mid2: return &ToneSettings::mid2;
        case ToneHandle::treble: return &ToneSettings::treble;
    }
    return &ToneSettings::tilt;
}

std::vector<ToneHandle> shown(const std::optional<ToneSettings>& tone, bool bypassed, bool sweepTune, const Knows& knows) {
    std::vector<ToneHandle> out;
    // An unset `enabled` counts as off.
    if (sweepTune || !tone || !tone->enabled.value_or(false) || bypassed) return out;
    for (ToneHandle h : allToneHandles) {
        if (knows && !knows(field(h))) continue;
        if (h == ToneHandle::mid2 && !hasSecondMids(*tone)) continue;
        out.push_back(h);
    }
    return out;
}

Place place(ToneHandle handle, const ToneSettings& tone) {
    const ToneSettings t = tone.filled();
    switch (handle) {
        case ToneHandle::tilt: return {t.pivotHz.value_or(1000), 8 * t.tilt.value_or(0)};
        case ToneHandle::bass: return {t.bassHz.value_or(100), t.bass.value_or(0)};
        case ToneHandle::mid: return {t.midHz.value_or(1000), t.mid.value_or(0)};
        case ToneHandle::mid2: return {t.mid2Hz.value_or(1000), t.mid2.value_or(0)};
        case ToneHandle::treble: return {t.trebleHz.value_or(8000), t.treble.value_or(0)};
    }
    return {};
}

std::string part(ToneHandle handle, const ToneSettings& tone) {
    switch (handle) {
        case ToneHandle::tilt: return localized("Tilt");
        case ToneHandle::bass: return localized("Bass");
        case ToneHandle::mid: return localized(hasSecondMids(tone) ? "Low mids" : "Mids");
        case ToneHandle::mid2: return localized("High mids");
        case ToneHandle::treble: return localized("Treble");
    }
    return {};
}

std::string value(ToneHandle handle, const ToneSettings& tone) {
    const QLocale locale;
    if (handle == ToneHandle::tilt) return Format::db(tone.filled().tilt.value_or(0), false, locale) + " dB/oct";
    return Format::db(place(handle, tone).db, true, locale);
}

QPointF natural(ToneHandle handle, const ToneSettings& tone, const GraphScale& scale) {
    const Place p = place(handle, tone);
    // The width spans three decades from 20 Hz, so 200 Hz stands a third of the way across. With a
    // top of 12, a gain of 6 stands a quarter of the way down. `apply` inverts both formulas, so
    // they must change together.
    const double top = scale.top;
    return {scale.size.width() * std::log10(p.hz / 20) / 3,
            scale.size.height() * (top - std::clamp(p.db, -top, top)) / (2 * top)};
}

std::vector<std::pair<ToneHandle, QPointF>> drawn(const std::vector<ToneHandle>& handles, const ToneSettings& tone,
                                                  const GraphScale& scale) {
    std::vector<QPointF> points;
    for (ToneHandle h : handles) points.push_back(natural(h, tone, scale));
    // The first pass may push past the right edge, and the second brings handles back. On a width
    // of 600, level points at 590 and 595 become 590 and 608, then 582 and 600. Nothing limits the
    // left side.
    points = apart(apart(points, 1, std::numeric_limits<double>::infinity()), -1, scale.size.width());
    std::vector<std::pair<ToneHandle, QPointF>> out;
    for (std::size_t i = 0; i < handles.size(); ++i) out.emplace_back(handles[i], points[i]);
    return out;
}

// Works in track positions from 0 to 1, so the same movement counts alike on linear and log
// tracks.
double magnet(double value, double start, const Magnet::Track& track, bool fine, bool settle,
              const std::function<double(double)>& round) {
    const double l = track.position(std::clamp(start, track.lower, track.upper));
    const double r = openPosition(track, value) - l;
    // Fine mode adds a quarter of the movement to the true start: from 0.5, a movement of 0.5
    // reaches 0.625. Otherwise the whole movement is added to what `grip` returns for the start.
    double position = fine ? l + r / 4 : BandPoints::grip(l, track.marks) + r;
    position = std::clamp(position, 0.0, 1.0);
    if (!fine) position = Magnet::aim(position, track.marks, false);
    if (settle && !fine) position = Magnet::settle(position, track.marks, false);
    // On a mark the listed detent is returned as it is, because rounding could lose it: 125 Hz
    // would become 130. Marks and detents must therefore match index for index.
    for (std::size_t i = 0; i < track.marks.size(); ++i)
        if (track.marks[i] == position) return track.detents[i];
    // Clamped after rounding, since a rounded value can pass the end of the range.
    return std::clamp(round(track.value(position)), track.lower, track.upper);
}

bool apply(ToneHandle handle, ToneSettings& tone, const Start& start, QPointF by, bool option, bool fine, bool settle,
           const GraphScale& scale, const Knows& knows) {
    const double w = scale.size.width(), h = scale.size.height(), t = scale.top;
    const double x = start.point.x(), y = start.point.y(), dx = by.x(), dy = by.y();
    // Undoes the height formula of `natural`: a start a quarter of the way down with a top of 12
    // gives 12 - 6 = 6 dB.
    const double fromDb = t - (y / h) * 2 * t, newDb = t - ((y + dy) / h) * 2 * t;
    const double fromHz = 20 * std::pow(1000.0, x / w), newHz = 20 * std::pow(1000.0, (x + dx) / w);
    // Each axis settles only if it moved at least 2 points itself, so a slight sideways wobble in
    // a vertical drag does not snap the frequency to a detent.
    const bool settleUp = settle && std::abs(dy) >= 2, settleAcross = settle && std::abs(dx) >= 2;
    const ToneSettings& began = start.tone;
    bool ticked = false;
    auto set = [&](const Setting& s, double to, double from, bool settling) {
        if (knows && !knows(s.field)) return;
        const double v = magnet(to, from, s.track, fine, settling, s.round);
        // Leaving here when the value is unchanged keeps a handle resting on a detent from ticking
        // again on each move.
        if (tone.*s.field == v) return;
        tone.*s.field = v;
        if (std::ranges::find(s.track.detents, v) != s.track.detents.end()) ticked = true;
    };
    switch (handle) {
        case ToneHandle::tilt:
            // Dividing by 8 undoes the factor in `place`, so a drag of 4 dB changes the slope by
            // 0.5 before detents and rounding.
            if (dy != 0) set(tiltTrack(), newDb / 8, fromDb / 8, settleUp);
            // An axis that did not move is skipped, as passing it through `magnet` could still
            // round the stored value, say 1234 Hz to 1230.
            if (dx != 0) set(pivotTrack(), newHz, fromHz, settleAcross);
            break;
        case ToneHandle::mid:
        case ToneHandle::mid2:
            if (option) {
                // Measured from the width at the press, a quarter per decibel: 4 dB up takes 1.5
                // to 2.5. Sideways movement is ignored with Alt.
                const double width = (began.filled().*widthTrack(handle).field).value_or(1.5);
                set(widthTrack(handle), width + 0.25 * (newDb - fromDb), width, settleUp);
                break;
            }
            if (dy != 0) set(gainTrack(handle), newDb, fromDb, settleUp);
            if (dx != 0) set(hzTrack(handle), newHz, fromHz, settleAcross);
            break;
        case ToneHandle::bass:
        case ToneHandle::treble:
            if (option) {
                const Setting& q = qTrack(handle);
                if (!knows || knows(q.field)) {
                    // Q changes by ratio, doubling for each 6 dB up, so 0.71 heads for 1.42 before
                    // the track has its say.
                    const double from = (began.*q.field).value_or(0.71);
                    set(q, from * std::pow(2.0, (newDb - fromDb) / 6), from, settleUp);
                } else {
                    // The slope changes by one for each decibel dragged, from the filled settings
                    // at the press.
                    const double slope = (began.filled().*slopeTrack(handle).field).value_or(6);
                    set(slopeTrack(handle), slope + (newDb - fromDb), slope, settleUp);
                }
                break;
            }
            if (dy != 0) set(gainTrack(handle), newDb, fromDb, settleUp);
            if (dx != 0) set(hzTrack(handle), newHz, fromHz, settleAcross);
            break;
    }
    return ticked;
}

std::optional<ToneSettings> nudged(ToneHandle handle, const ToneSettings& tone, bool up) {
    const Setting& s = gainTrack(handle);
    const double lower = s.track.lower, upper = s.track.upper;
    // A step is a twentieth of the range, then rounded to the track: bass moves 1.2 from 0 and
    // lands on 1, mids move 0.6 and land on 0.5.
    const double step = (upper - lower) * 0.05;
    const double v = filledValue(tone, s.field);
    const double next = std::clamp(s.round(std::clamp(v + (up ? step : -step), lower, upper)), lower, upper);
    // At 12 dB a step up clamps back to 12, and the empty result tells the caller there is nothing
    // to write.
    if (next == v) return std::nullopt;
    ToneSettings out = tone;
    out.*s.field = next;
    return out;
}

}  // namespace korvel::app::ui::ToneHandles
