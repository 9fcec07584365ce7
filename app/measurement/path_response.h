#pragma once
// What the test signal passes on its way to the speakers besides the output's correction:
// the playing preset and the plugin stages whose gain does not depend on the signal, as
// the daemon computes them for the current output (GET /response). A run heard through
// them is turned into the run the room measurement reasons about, the room heard through
// the output's correction alone, by taking their level change out of it; so a preset the
// user listens with is neither measured as part of the room nor corrected away.

#include <optional>
#include <vector>

#include "app/client/zov_client.h"
#include "app/json/keys.h"
#include "app/measurement/room_run.h"
#include "app/store/response_curves.h"

namespace korvel::app {

// The parts of the GET /response reply that lie in the test signal's path.
struct PathResponse {
    std::vector<double> frequencies;
    std::vector<std::vector<double>> channels;  // the playing preset, left and right
    std::optional<std::vector<PluginCurve>> plugins;

    // Their level change in dB at each point of the room grid, as a microphone hears both
    // channels together (their powers averaged), read between the reply's frequencies on
    // a logarithmic scale. Throws MeasurementError(unavailable) for a reply that does not
    // cover the grid or holds curves of another length.
    std::vector<double> onRoomGrid() const;
};

// The path's level change on the room grid, asked of the daemon now.
Task<std::vector<double>> pathOnRoomGrid(ZovClient client);

// `run` with the path's level change taken out of it.
RoomRun withoutPath(const RoomRun& run, const std::vector<double>& path);

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(PathResponse,
    key("frequencies", &T::frequencies), key("channels", &T::channels), key("plugins", &T::plugins));

// Their readers and writers are compiled once, in path_response.cpp.
extern template struct RecordCoding<PathResponse>;

}  // namespace korvel::app::json
