#pragma once
// The spectrum service: one analysis of the output's spectrum shared by every GET
// /spectrum stream, the panel's and each phone's. A stream asks for the newest frame
// about 30 times a second; the first to ask after a frame has aged past most of a cycle
// runs the next analysis (the newest output samples through one analyser) and the rest
// take its frame. Output that is digital silence, once the frame it gives has settled,
// is not analysed again: the frame stands until a sample or the level meter changes.
// Such a frame is still once the meter's reading stands too: only sound changes it then.
// The levels fall from one frame to the next; an analysis after a lapse (nobody
// watched) starts from the floor.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "eq-core/spectrum.h"
#include "zov/services/engine_service.h"
#include "zov/services/meter_service.h"

namespace zov {

// How often a stream looks for a frame.
inline constexpr std::chrono::milliseconds kSpectrumCycle{33};

// One "spectrum" event: the levels rounded to 0.1 dB (halves away from zero), and the
// level meter's object when given.
std::string spectrum_frame(std::span<const double> levels_db, const std::optional<korvel::json::Value>& level);

class SpectrumService {
public:
    static constexpr std::size_t kBands = 96;

    struct Frame {
        std::uint64_t number = 0;                 // counts the analyses; a stream sends a number once
        std::shared_ptr<const std::string> text;  // the "spectrum" event
        bool sounding = false;                    // some sample was above -90 dBFS
        // Digital silence that settled, with a level that stands: nothing but sound
        // coming to the output changes this frame.
        bool still = false;
    };

    // The newest output samples into `out`, oldest first, and the output's rate;
    // `kSilent` while the output is silent with no engine running (the engine runs for
    // the spectrum only while something plays) or while nothing may sound, none without
    // an audio engine at all.
    using Source = std::function<std::optional<double>(std::span<float> out)>;
    static constexpr double kSilent = 0.0;
    // The level meter's object, none without a reading.
    using Level = std::function<std::optional<korvel::json::Value>()>;
    // Whether the level meter's object stands: it reads the same at any later time
    // until the meter looks at the output again. None: it always stands.
    using LevelStands = std::function<bool()>;

    SpectrumService(Source source, Level level, LevelStands level_stands = nullptr)
        : source_(std::move(source)), level_of_(std::move(level)), level_stands_(std::move(level_stands)) {}
    // The engine's output and the meter service's reading.
    SpectrumService(EngineService& engine, MeterService& meters);
    SpectrumService(const SpectrumService&) = delete;
    SpectrumService& operator=(const SpectrumService&) = delete;

    // The newest frame, analysed first when the last is older than most of a cycle;
    // the frame of silence while the output is silent with no engine running; none
    // without an audio engine. Any thread.
    std::optional<Frame> latest(std::chrono::steady_clock::time_point now);
    // Analyses run so far, for tests and benchmarks.
    std::uint64_t analyses();

private:
    bool level_stands() const;

    Source source_;
    Level level_of_;
    LevelStands level_stands_;
    std::mutex mutex_;
    std::unique_ptr<korvel::eq::spectrum::Analyzer> analyzer_;
    double rate_hz_ = 0.0;
    std::vector<float> samples_ = std::vector<float>(korvel::eq::spectrum::Analyzer::fft_length, 0.0f);
    std::optional<std::chrono::steady_clock::time_point> made_at_;
    std::optional<std::chrono::steady_clock::time_point> analysed_at_;
    Frame frame_;
    std::optional<korvel::json::Value> level_;
    // The last analysis was of digital silence and gave the frame before it again.
    bool settled_ = false;
    std::uint64_t analyses_ = 0;
};

}  // namespace zov
