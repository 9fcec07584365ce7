#include "plugins/convolver/convolver.h"

#include <algorithm>
#include <cmath>

#include "plugins/effects/request.h"

namespace korvel_convolver {

namespace json = korvel::json;

korvel_plugin::Answer Convolver::handle(std::string_view text) {
    try {
        const korvel_effects::Request request = korvel_effects::Request::read(text);
        if (request.type != "configure") return korvel_plugin::Answer::reply("{}");
        const json::Value settings = request.settings();
        const bool enabled = korvel_effects::flag(settings, "enabled").value_or(false);
        const json::Value* file = json::find(settings, "file");
        std::optional<std::string> path;
        if (file != nullptr && !file->is_null()) path = json::to_string(*file, "file");
        if (const json::Value* name = json::find(settings, "name"); name != nullptr && !name->is_null())
            (void)json::to_string(*name, "name");
        if (!enabled || !path) {
            impulse_.reset();
            return korvel_plugin::Answer::reply("{}");
        }
        auto read = read_impulse(*path);
        if (auto* why = std::get_if<std::string>(&read)) return korvel_plugin::Answer::error("the impulse file " + *why);
        impulse_ = std::get<Impulse>(std::move(read));
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<Convolver::Stage> Convolver::stage(std::uint32_t channels, double rate_hz) const {
    if (!impulse_ || channels == 0 || !(rate_hz >= 1000.0 && rate_hz <= 768000.0)) return nullptr;
    // What the stage would hold, counted before any work: each channel's response as long
    // as resampling makes it.
    std::size_t held = 0;
    const double ratio = rate_hz / impulse_->rate_hz;
    for (std::uint32_t c = 0; c < channels; ++c)
        held += static_cast<std::size_t>(std::ceil(static_cast<double>(impulse_->channel(c).size()) * ratio));
    {
        std::lock_guard guard(fault_lock_);
        fault_.reset();
        if (held > kMostHeldSamples) {
            fault_ = "the impulse response at " + std::to_string(static_cast<long long>(rate_hz)) + " Hz takes " +
                     std::to_string(held) + " samples over " + std::to_string(channels) + " channels, more than the " +
                     std::to_string(kMostHeldSamples) + " the convolver holds: use a shorter response or a lower rate";
            return nullptr;
        }
    }
    // One resampled response per channel of the file, shared by the channels it serves.
    // Taken at a higher rate, a response holds more samples of the same shape: scaled
    // by the ratio of the rates, it keeps its frequency response.
    std::vector<std::vector<double>> responses;
    for (const auto& response : impulse_->channels) {
        responses.push_back(resample(response, impulse_->rate_hz, rate_hz));
        for (double& x : responses.back()) x *= impulse_->rate_hz / rate_hz;
    }
    return std::make_unique<Stage>(responses, channels, rate_hz);
}

std::optional<std::string> Convolver::fault() {
    std::lock_guard guard(fault_lock_);
    return fault_;
}

}  // namespace korvel_convolver
