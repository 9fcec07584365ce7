#pragma once
// The records a Sweep Tune draft is made of, as the daemon, the drafting plugin and the
// application pass them to one another: the marks of a fix, the fix being marked, the
// bells and the draft that holds both. Declared once here with their key tables; each
// program reads them with its own reader and writes them with the shared writer
// ("base/json/record_writer.h") or its own. Plain values; any thread but the audio
// thread.
//
// A peak is a range that sounds too loud and gets a cut; a dip sounds too quiet and gets
// a lift.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json/keys.h"

namespace korvel::sweep_tune {

enum class BellKind { peak, dip };

// The marked frequencies of a finished fix, in Hz.
struct Marks {
    double start = 0.0;
    std::optional<double> top;
    double end = 0.0;
    friend bool operator==(const Marks&, const Marks&) = default;
};

// The fix being marked; its marks (Hz) arrive one at a time.
struct Pending {
    BellKind kind = BellKind::peak;
    std::optional<double> start, top, end;
    friend bool operator==(const Pending&, const Pending&) = default;
};

// One correction bell; commands name it by `id`.
struct Bell {
    std::uint32_t id = 0;
    BellKind kind = BellKind::peak;
    std::optional<Marks> marks;
    double frequency = 1000.0;  // Hz
    double gain = 0.0;          // dB
    double q = 1.0;
    // Every member equal, floats numerically (NaN equals nothing).
    friend bool operator==(const Bell&, const Bell&) = default;
};

struct Draft {
    std::optional<Pending> pending;
    std::vector<Bell> bells;
    friend bool operator==(const Draft&, const Draft&) = default;
};

}  // namespace korvel::sweep_tune

template <>
struct korvel::json::EnumNames<korvel::sweep_tune::BellKind> {
    static constexpr std::string_view name = "BellKind";
    static constexpr std::array names = {std::pair{korvel::sweep_tune::BellKind::peak, "peak"},
                                         std::pair{korvel::sweep_tune::BellKind::dip, "dip"}};
};
KORVEL_KEYS(korvel::sweep_tune::Marks, key("start", &T::start), key("top", &T::top), key("end", &T::end));
KORVEL_KEYS(korvel::sweep_tune::Pending,
    key("kind", &T::kind), key("start", &T::start), key("top", &T::top), key("end", &T::end));
KORVEL_KEYS(korvel::sweep_tune::Bell,
    key("id", &T::id), key("kind", &T::kind), key("marks", &T::marks), key("frequency", &T::frequency),
    key("gain", &T::gain), key("q", &T::q));
KORVEL_KEYS(korvel::sweep_tune::Draft, key("pending", &T::pending), key("bells", &T::bells));
