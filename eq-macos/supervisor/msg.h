#pragma once
// The one-byte messages that wake the supervisor; the data of a request travels in
// the supervisor state, the message only says what to look at.

#include <cstdint>

#include "platform/audio/channel.h"

namespace korvel::engine {

enum class Msg : std::uint8_t {
    Changed = 0,    // settle 100 ms, then reconcile
    Reconcile = 1,  // reconcile at once
    Rate = 2,       // as Apps
    Apps = 3,       // run the apps pass
    Hush = 4,       // only wake: a hush deadline changed
    Chain = 5,      // only wake: a hand-off is pending
    Stop = 6,       // end the loop
};

using MsgChannel = audio::Channel<Msg>;
using MsgSender = MsgChannel::Sender;
using MsgReceiver = MsgChannel::Receiver;

}  // namespace korvel::engine
