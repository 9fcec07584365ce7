#include "app/store/peak_levels.h"

#include <nlohmann/json.hpp>

#include "app/client/event_stream.h"

namespace korvel::app {

PeakLevels::PeakLevels(std::shared_ptr<EventStream> events) : events_(std::move(events)) {}

PeakLevels::~PeakLevels() {
    if (events_) events_->cancel();
}

Task<std::optional<std::optional<double>>> PeakLevels::next() {
    // Every frame counts, whatever its event name.
    auto event = co_await events_->next();
    if (!event) co_return std::nullopt;
    co_return std::optional<std::optional<double>>(peakOf(event->data));
}

std::optional<double> PeakLevels::peakOf(const std::string& data) {
    // Read as it comes, without key conversion; the level's other members are ignored.
    const auto frame = nlohmann::json::parse(data, nullptr, false);
    if (!frame.is_object()) return std::nullopt;
    const auto level = frame.find("level");
    if (level == frame.end() || !level->is_object()) return std::nullopt;
    const auto peak = level->find("peakDb");
    if (peak == level->end() || !peak->is_number()) return std::nullopt;
    return peak->get<double>();
}

}  // namespace korvel::app
