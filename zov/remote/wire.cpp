/*
 * Passes each operation to the one stream the wire was built on; the constructors set exactly one
 * of the two pointers, so the other branch needs no null check.
 */
#include "zov/remote/wire.h"

namespace zov::remote_http {

void Wire::read(asio::mutable_buffer into, Completion done) {
    if (tls_) tls_->async_read_some(into, std::move(done));
    else plain_->async_read_some(into, std::move(done));
}

void Wire::write(const Gathered& from, Completion done) {
    if (tls_) tls_->async_write_some(from, std::move(done));
    else plain_->async_write_some(from, std::move(done));
}

std::size_t Wire::send_now(const Gathered& from, boost::system::error_code& ec) {
    // Over TLS nothing moves: the caller gets 0 bytes and an error, so sends_now() is asked first.
    if (!plain_) {
        ec = asio::error::operation_not_supported;
        return 0;
    }
    return plain_->send_now(from, ec);
}

}  // namespace zov::remote_http
