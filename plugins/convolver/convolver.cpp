#include "plugins/convolver/convolver.h"

#include <algorithm>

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

}  // namespace korvel_convolver
