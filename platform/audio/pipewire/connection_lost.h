#pragma once
// Whether an error a PipeWire core tells is its connection ending. The client library
// tells the socket's own failure as the error of the core, and then listens to the
// socket no more: however it failed, nothing else ever comes on that connection. A
// server gone while its end still held unread requests resets the socket rather than
// closing it: a read that meets the reset tells ECONNRESET, not the broken pipe of a
// plain close. The server's own errors about the core (a request on an object it
// already removed) leave the connection up.

#include <pipewire/core.h>

#include <cerrno>
#include <cstdint>

namespace korvel::audio {

inline bool connection_lost(std::uint32_t id, int res) {
    if (id != PW_ID_CORE) return false;
    switch (-res) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
        return true;
    default:
        return false;
    }
}

}  // namespace korvel::audio
