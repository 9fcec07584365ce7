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

}  // namespace zov::remote_http
