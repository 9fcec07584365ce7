#pragma once
// What the volume routes ask of Keep full volume (the gain mover, which raises the
// device volume and cuts as much digitally): the facts it is given about the volume
// device, whether a move is active on an output, and a new device volume offered to it.

#include <cstdint>
#include <optional>
#include <string>

#include "zov/store/moved.h"

namespace zov {

// What the gain mover's cut step answers once it handed the protective chain: the
// output it cut and the hand-off ticket of that chain.
struct RaiseAck {
    std::string output;
    std::uint64_t ticket = 0;
};

// What the mover is told about the volume device.
struct GainOutput {
    std::optional<double> limit_db;  // the output's hardware cap
    std::string device;              // the output's uid
    std::optional<gain_move::Moved> recorded;
    bool eligible = false;  // Keep full volume can act on this output now
};

// An active move: the user's volume the mover keeps and where the device sits.
struct ActiveMove {
    double user_db = 0.0;
    double device_db = 0.0;
};

// The mover's answer to a request: refused or not, with its code (not refused: 1 the
// volume was taken over; refused: 0 another output is followed, 1 the device refused,
// 2 the cut was not confirmed, 3 its record was not saved).
struct GainAnswer {
    bool refused = false;
    std::uint8_t code = 0;
};

// The mover as the volume routes see it. Each call takes the mover's own lock.
class GainRequests {
public:
    virtual ~GainRequests() = default;
    virtual std::optional<ActiveMove> active(const std::string& uid) = 0;
    virtual GainAnswer request(const GainOutput& output, double target_db) = 0;
};

}  // namespace zov
