#pragma once
// The few figures the store reads apart from the full snapshot: the daemon's headroom
// figures in the GET /state reply, what the store keeps of them (the engine-gain
// readout), and the output peak in each /spectrum frame.

#include <cstdint>
#include <optional>

#include "app/json/keys.h"

namespace korvel::app {

struct Headroom {
    double preampDb = 0;
    double trimDb = 0;  // added by the daemon for the plugin stages
    std::optional<double> loudnessDb;
};

// The GET /state reply, of which this read looks only at the headroom.
struct EngineGainReply {
    std::optional<Headroom> headroom;
};

struct EngineGain {
    double cutDb = 0;                    // the chain's total digital cut, 0 or more
    std::optional<double> gapDb;         // loudness plus trim
    std::optional<std::int64_t> revision;  // of the reply it came from
    bool operator==(const EngineGain&) const = default;

    static EngineGain from(const Headroom& headroom, std::optional<std::int64_t> revision);
};

// A /spectrum frame, read without any key conversion: only "level"."peakDb" counts.
struct LevelFrame {
    struct Level {
        std::optional<double> peakDb;
    };
    std::optional<Level> level;

    // The reading of a frame's text: its peak, or none (also when the frame is not readable).
    static std::optional<double> peak(std::string_view text);
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(Headroom,
    key("preamp_db", &T::preampDb), key("trim_db", &T::trimDb), key("loudness_db", &T::loudnessDb));
KORVEL_APP_KEYS(EngineGainReply, key("headroom", &T::headroom));
KORVEL_APP_KEYS(LevelFrame::Level, key("peakDb", &T::peakDb));
KORVEL_APP_KEYS(LevelFrame, key("level", &T::level));

// Their readers and writers are compiled once, in engine_gain.cpp.
extern template struct RecordCoding<Headroom>;
extern template struct RecordCoding<EngineGainReply>;
extern template struct RecordCoding<LevelFrame::Level>;
extern template struct RecordCoding<LevelFrame>;

}  // namespace korvel::app::json
