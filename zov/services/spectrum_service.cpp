#include "zov/services/spectrum_service.h"

#include <algorithm>
#include <cmath>

#include "eq-macos/supervisor/system_eq.h"
#include "zov/http/hub.h"

namespace zov {

namespace json = korvel::json;

namespace {

// A frame younger than this is handed out again rather than analysed anew: streams
// that wake a little apart share one analysis per cycle.
constexpr auto kFresh = kSpectrumCycle * 9 / 10;
// The levels fall frame by frame from the sound before; after a longer span without
// an analysis (nobody watched, or silence stood) that sound is long gone, and the next
// analysis starts from the floor rather than show it falling away.
constexpr auto kLapse = kSpectrumCycle * 4;
// The rate silence is analysed at before any engine gave one: its spectrum is the
// floor in every band at any rate.
constexpr double kSilentRateHz = 48000.0;

bool digital_silence(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

// Below -90 dBFS throughout.
bool quiet(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return std::fabs(x) <= 3.2e-5f; });
}

}  // namespace

std::string spectrum_frame(std::span<const double> levels_db, const std::optional<json::Value>& level) {
    json::Value db = json::Value::array();
    for (double level_db : levels_db) db.push_back(std::round(level_db * 10.0) / 10.0);
    json::Value data{{"db", std::move(db)}};
    if (level) data["level"] = *level;
    return event_frame("spectrum", std::move(data));
}

SpectrumService::SpectrumService(EngineService& engine, MeterService& meters)
    : SpectrumService(
          [&engine](std::span<float> out) -> std::optional<double> {
              // With nothing that may sound the output is silence, whatever the engine's
              // analysis holds: a graph at rest leaves the end of the last sound there.
              const bool silent = !engine.may_sound();
              auto handle = engine.lock();
              if (!*handle) return std::nullopt;
              if (silent) return kSilent;
              return (*handle)->latest_output(out.data(), out.size()).value_or(kSilent);
          },
          [&meters] { return meters.level(); },
          [&meters] { return meters.meter.lock()->stands(std::chrono::steady_clock::now()); }) {}

std::optional<SpectrumService::Frame> SpectrumService::latest(std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (made_at_ && now - *made_at_ < kFresh && frame_.text) return frame_;
    std::optional<double> rate_hz = source_(samples_);
    if (!rate_hz) return std::nullopt;
    if (*rate_hz == kSilent) {
        // Silence at the rate analysed last, so that it settles as the engine's did.
        std::fill(samples_.begin(), samples_.end(), 0.0f);
        rate_hz = rate_hz_ > 0.0 ? rate_hz_ : kSilentRateHz;
    }
    made_at_ = now;
    std::optional<json::Value> level = level_of_();
    const bool silence = digital_silence(samples_);
    if (silence && settled_ && rate_hz_ == *rate_hz && level == level_) {
        frame_.still = level_stands();
        return frame_;
    }
    if (!analyzer_ || rate_hz_ != *rate_hz) {
        analyzer_ = std::make_unique<korvel::eq::spectrum::Analyzer>(kBands, *rate_hz);
        rate_hz_ = *rate_hz;
    } else if (analysed_at_ && now - *analysed_at_ > kLapse) {
        analyzer_->rest();
    }
    analysed_at_ = now;
    ++analyses_;
    auto text = std::make_shared<const std::string>(spectrum_frame(analyzer_->analyze(samples_), level));
    settled_ = silence && frame_.text && *frame_.text == *text;
    frame_ = Frame{frame_.number + 1, std::move(text), !quiet(samples_), settled_ && level_stands()};
    level_ = std::move(level);
    return frame_;
}

bool SpectrumService::level_stands() const { return !level_stands_ || level_stands_(); }

std::uint64_t SpectrumService::analyses() {
    std::lock_guard<std::mutex> hold(mutex_);
    return analyses_;
}

}  // namespace zov
