#pragma once
// Room correction bands from a measured run: the wanted change on the grid toward a
// flat or gently tilted target goes to the daemon's fit (POST /measure/fit, answered by
// the room-fit plugin); the plugin's bands are checked and held to safe limits, and
// after a verification run only the boosts it bears out are kept. Stateless.

#include <optional>
#include <vector>

#include "app/client/zov_client.h"
#include "app/measurement/mic_calibration.h"
#include "app/measurement/room_run.h"
#include "app/runtime/task.h"
#include "app/wire/preset.h"

namespace korvel::app {

namespace room_fit {

// The body of POST /measure/fit and its reply.
struct Request {
    std::vector<double> frequencies;
    std::vector<double> equalization;
};
struct Reply {
    double global = 0;
    std::vector<Band> bands;
};

// The highest frequency a fit reaches: 10 kHz, or the calibration's last point when lower.
double top(const std::optional<MicCalibration>& calibration);
// The wanted change at each kept grid point (those at or below `top`), -12 to +6 dB.
Request target(const RoomRun& baseline, const std::optional<MicCalibration>& calibration, double tilt,
               const std::vector<Band>& previous);
// The whole fit; throws invalidFit for a tilt beyond 1 dB per octave in size or a
// reply with a non-zero global; the client's errors pass unchanged.
Task<std::vector<Band>> fit(RoomRun baseline, std::optional<MicCalibration> calibration, double tilt, ZovClient client,
                            std::vector<Band> previous);
// The bands that may play: checked (throws invalidFit), held to -12..+6 dB between
// 30 Hz and the limit, no boosts over deep nulls, boosts dropped from the end while the
// summed response peaks above 6 dB.
std::vector<Band> safe(const std::vector<Band>& bands, const RoomRun& baseline, double top);
// The summed response in dB of the bands that are not bypassed, at each frequency.
std::vector<double> response(const std::vector<Band>& bands, const std::vector<double>& frequencies);
// The highest summed response from 30 Hz to 10 kHz; 0 when no band boosts.
double peak(const std::vector<Band>& bands);
// The bands the verification run bears out: every cut, and each boost whose predicted
// change matches the measured one within 2 dB over the boost's region.
std::vector<Band> verified(const std::vector<Band>& bands, const RoomRun& baseline, const RoomRun& verification,
                           const std::vector<Band>& previous);

}  // namespace room_fit

}  // namespace korvel::app

namespace korvel::app::json {
KORVEL_APP_KEYS(room_fit::Request, key("frequencies", &T::frequencies), key("equalization", &T::equalization));
KORVEL_APP_KEYS(room_fit::Reply, key("global", &T::global), key("bands", &T::bands));
}  // namespace korvel::app::json
