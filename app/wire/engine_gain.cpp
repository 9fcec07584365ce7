/*
 * Works out the gain readout from the headroom figures and takes the peak from a level frame's
 * text, where a decoding error counts as no reading.
 */
#include "app/wire/engine_gain.h"

#include "app/json/coding.h"

namespace korvel::app {

EngineGain EngineGain::from(const Headroom& h, std::optional<std::int64_t> revision) {
    double sum = h.preampDb + h.trimDb;
    EngineGain gain;
    // A preamp of -6 and a trim of -1.5 give a cut of 7.5; a net boost gives 0. Subtracting from
    // 0.0 keeps a zero sum from becoming -0.
    gain.cutDb = sum <= 0 ? 0.0 - sum : 0.0;
    if (h.loudnessDb) gain.gapDb = *h.loudnessDb + h.trimDb;
    gain.revision = revision;
    return gain;
}

std::optional<double> LevelFrame::peak(std::string_view text) {
    try {
        auto frame = json::decode<LevelFrame>(text);
        return frame.level ? frame.level->peakDb : std::nullopt;
    } catch (const json::CodingError&) {
        return std::nullopt;
    }
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<Headroom>;
template struct RecordCoding<EngineGainReply>;
template struct RecordCoding<LevelFrame::Level>;
template struct RecordCoding<LevelFrame>;

}  // namespace korvel::app::json
