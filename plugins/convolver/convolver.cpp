#include "plugins/convolver/convolver.h"

#include <algorithm>
#include <cmath>

#include "plugins/convolver/resample.h"
#include "plugins/effects/request.h"

namespace korvel_convolver {

namespace json = korvel::json;

namespace {

constexpr std::size_t kMostHeldAt48k = std::size_t(2) << 20;

}  // namespace

std::size_t most_held_samples(double rate_hz) {
    // The audio thread convolves a whole partition's worth of every response at once;
    // measured on real outputs, 2 Mi samples keep within a cycle at 48 kHz and not at
    // 192 kHz, so above 48 kHz the bound shrinks with the rate.
    if (!(rate_hz > 48000.0)) return kMostHeldAt48k;
    return static_cast<std::size_t>(static_cast<double>(kMostHeldAt48k) * 48000.0 / rate_hz);
}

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
            file_.reset();
            playing_.reset();
            stood_in_.clear();
            preparation_.cancel();
            return korvel_plugin::Answer::reply("{}");
        }
        auto opened = ImpulseFile::open(*path);
        if (auto* why = std::get_if<std::string>(&opened)) return korvel_plugin::Answer::error("the impulse file " + *why);
        file_ = std::get<std::shared_ptr<ImpulseFile>>(std::move(opened));
        ++generation_;
        stood_in_.clear();  // the host counts new settings as a change
        // Whatever was being prepared was for the impulse before.
        preparation_.cancel();
    } catch (const json::Error& e) {
        return korvel_plugin::Answer::error(e.what());
    }
    return korvel_plugin::Answer::reply("{}");
}

std::unique_ptr<Convolver::Stage> Convolver::stage(std::uint32_t channels, double rate_hz) {
    fault_.reset();
    if (!file_ || channels == 0 || !(rate_hz >= 1000.0 && rate_hz <= 768000.0)) return nullptr;
    // What the stage would hold, counted from the header before any work: each channel's
    // response as long as resampling makes it.
    const std::size_t held = channels * resampled_length(file_->frames(), file_->rate_hz(), rate_hz);
    if (const std::size_t most = most_held_samples(rate_hz); held > most) {
        fault_ = "the impulse response at " + hz_text(rate_hz) + " Hz takes " + std::to_string(held) + " samples over " +
                 std::to_string(channels) + " channels, more than the " + std::to_string(most) +
                 " the convolver holds at that rate: use a shorter response or a lower rate";
        return nullptr;
    }
    const std::size_t count = std::min<std::size_t>(channels, file_->channels());
    // While a stand-in is out for this rate, stages stay stand-ins until the status has
    // said the responses are ready: the host counts that as a change, and until then a
    // stage and its measurement must agree.
    const auto stood = std::find_if(stood_in_.begin(), stood_in_.end(), [&](const auto& s) { return s.first == rate_hz; });
    const bool told = stood == stood_in_.end();
    auto ready = preparation_.ready(generation_, rate_hz, count);
    if (ready && told) {
        if (ready->failed) {
            fault_ = ready->why;
            return nullptr;
        }
        playing_ = ready;
        return std::make_unique<Stage>(ready->channels, channels, 0, preparation_.take_lines(ready, channels));
    }
    if (!ready) preparation_.ask(file_, generation_, rate_hz, count, channels);
    if (told) stood_in_.emplace_back(rate_hz, count);
    else stood->second = std::max(stood->second, count);
    fault_ = "the impulse response is being prepared for " + hz_text(rate_hz) + " Hz";
    if (playing_ && playing_->rate_hz == rate_hz && playing_->channels.size() >= count) {
        *fault_ += ": the one before plays until then";
        return std::make_unique<Stage>(playing_->channels, channels, 0, preparation_.take_lines(playing_, channels));
    }
    return nullptr;
}

std::optional<std::string> Convolver::fault() { return fault_; }

std::optional<std::string> Convolver::stage_preparation() {
    bool running = false;
    for (const auto& [rate_hz, count] : stood_in_) {
        const Preparation::Progress now = preparation_.progress(generation_, rate_hz, count);
        if (now == Preparation::Progress::ready) {
            // Said once for all of them: the host counts it as one change.
            stood_in_.clear();
            return std::string("ready");
        }
        running = running || now == Preparation::Progress::working;
    }
    if (running) return std::string("running");
    stood_in_.clear();  // dropped: nothing will come of them
    return std::nullopt;
}

}  // namespace korvel_convolver
