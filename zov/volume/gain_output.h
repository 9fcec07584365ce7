#pragma once
// What Keep full volume (the gain mover, which raises the device volume and cuts as
// much digitally) is told about the current output, and the confirmation of the
// protective chain that a raise waits for.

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

// What the mover is told about the output the engine plays on.
struct GainOutput {
    std::optional<double> limit;           // the user's Maximum volume for the device's own volume
    std::string uid;                       // the output device
    std::optional<gain_move::Moved> saved;  // the raise the store records for it
    bool may_move = false;                 // the mover may raise this output now
};

}  // namespace zov
