#pragma once
// Serves HTTP/1.1 on one admitted connection until it ends, on its plain stream or, after
// the handshake, on its TLS layer.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "zov/remote/listener_state.h"

namespace zov::remote_http {

class Wire;

// `buffer` holds what was read from the connection and not yet parsed. The listener
// thread.
boost::asio::awaitable<void> serve(Wire& wire, boost::beast::flat_buffer& buffer, std::shared_ptr<ConnIo> io,
                                   std::shared_ptr<Shared> shared, std::shared_ptr<Conn> conn);

}  // namespace zov::remote_http
