#pragma once
// Serves HTTP/1.1 on one admitted connection until it ends: on the plain stream, or on
// its TLS layer after the handshake. Each kind is compiled in a file of its own.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "zov/remote/listener_state.h"

namespace zov::remote_http {

// `buffer` holds what was read from the connection and not yet parsed. The listener
// thread.
boost::asio::awaitable<void> serve_plain(Tracked& stream, boost::beast::flat_buffer& buffer, std::shared_ptr<ConnIo> io,
                                         std::shared_ptr<Shared> shared, std::shared_ptr<Conn> conn);
boost::asio::awaitable<void> serve_tls(asio::ssl::stream<Tracked&>& stream, boost::beast::flat_buffer& buffer,
                                       std::shared_ptr<ConnIo> io, std::shared_ptr<Shared> shared, std::shared_ptr<Conn> conn);

}  // namespace zov::remote_http
