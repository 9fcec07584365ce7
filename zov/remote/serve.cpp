/*
 * Hands the connection to `serve_http` and returns its awaitable directly, so no coroutine frame
 * of its own is made.
 */
#include "zov/remote/serve.h"

#include "zov/remote/listener_http.h"
#include "zov/remote/wire.h"

namespace zov::remote_http {

awaitable<void> serve(Wire& wire, beast::flat_buffer& buffer, std::shared_ptr<ConnIo> io, std::shared_ptr<Shared> shared,
                      std::shared_ptr<Conn> conn) {
    return serve_http(wire, buffer, std::move(io), std::move(shared), std::move(conn));
}

}  // namespace zov::remote_http
