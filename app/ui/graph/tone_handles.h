#pragma once
// The tone plugin's handles on the response graph (`ToneHandle`): the tilt, the bass
// shelf, the mids bell, the second (high) mids bell and the treble shelf. Which of them
// are shown, where each stands (pushed apart so that no two overlap), its name and value,
// and what dragging or nudging one does to the tone settings: sideways its frequency, up
// and down its gain (the tilt's slope), with Alt a bell's width or a shelf's Q (its slope
// when the plugin has no shelf Q), each on its own track with detents, a quarter of the
// speed when fine. Plain values; main thread.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointF>

#include "app/ui/graph/graph_scale.h"
#include "app/ui/kit/sliders/knob.h"
#include "app/wire/tone.h"

namespace korvel::app::ui {

enum class ToneHandle { tilt, bass, mid, mid2, treble };
inline constexpr std::array<ToneHandle, 5> allToneHandles = {ToneHandle::tilt, ToneHandle::bass, ToneHandle::mid,
                                                             ToneHandle::mid2, ToneHandle::treble};

namespace ToneHandles {

inline constexpr double spread = 18;  // the least distance between two drawn handles
inline constexpr double reach = 13;   // a press this close lands on an edited handle
inline constexpr double wins = 6;     // a press this close always lands on it
inline constexpr double restingReach = 5.657;  // half the resting diamond's diagonal

// Whether the installed tone plugin knows a settings field.
using Knows = std::function<bool(ToneSettings::Field)>;

// The settings field a handle stands for.
ToneSettings::Field field(ToneHandle handle);
// The handles shown: none without tone settings, with the plugin off or bypassed, or
// while Sweep Tune runs; else those whose field the plugin knows, in order, the second
// mids only while it is in use.
std::vector<ToneHandle> shown(const std::optional<ToneSettings>& tone, bool bypassed, bool sweepTune, const Knows& knows);

struct Place {
    double hz = 0, db = 0;
};
// Where the handle's band stands: the tilt at its pivot raised by eight times its slope.
Place place(ToneHandle handle, const ToneSettings& tone);
// "Tilt", "Bass", "Mids" ("Low mids" and "High mids" while the second mids is in use),
// "Treble".
std::string part(ToneHandle handle, const ToneSettings& tone);
// "0.5 dB/oct" for the tilt, "+3 dB" for the others.
std::string value(ToneHandle handle, const ToneSettings& tone);
// The handle's own location on the graph, its height kept within the visible range.
QPointF natural(ToneHandle handle, const ToneSettings& tone, const GraphScale& scale);
// Where the handles are drawn: their natural locations pushed sideways until every two
// stand `spread` apart, first rightwards, then leftwards from the graph's right edge.
std::vector<std::pair<ToneHandle, QPointF>> drawn(const std::vector<ToneHandle>& handles, const ToneSettings& tone,
                                                  const GraphScale& scale);

// A tone drag's start: the handle's natural location and the settings at the press.
struct Start {
    QPointF point;
    ToneSettings tone;
};

// The value a drag from `start` to `value` writes on the track: moved by the pointer's
// movement (a quarter when fine), pulled by detents (not when fine), settled onto a
// detent within 0.015 when `settle`; a detent exactly, else rounded and clamped.
double magnet(double value, double start, const Magnet::Track& track, bool fine, bool settle,
              const std::function<double(double)>& round);
// Sets the settings the translation `by` from the start calls for; true when a value
// landed on a detent it did not hold before.
bool apply(ToneHandle handle, ToneSettings& tone, const Start& start, QPointF by, bool option, bool fine, bool settle,
           const GraphScale& scale, const Knows& knows);
// The settings after one step of the handle's gain (or tilt) up or down; none when the
// value is at the end of its range.
std::optional<ToneSettings> nudged(ToneHandle handle, const ToneSettings& tone, bool up);

}  // namespace ToneHandles

}  // namespace korvel::app::ui
