#pragma once
// One connection's bytes as HTTP reads and writes them, plain or through its TLS layer.
// Every read and write reaches the stream below with a completion of one type, so the
// HTTP code is compiled once for both kinds of connection, and the TLS layer once for
// reads and once for writes rather than once for each of Beast's operations.

#include <array>
#include <cstddef>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>

#include "zov/remote/listener_state.h"

namespace zov::remote_http {

class Wire {
public:
    using executor_type = tcp::socket::executor_type;
    using Completion = asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    // The most buffers one write hands on, as many as a socket takes at once; the
    // rest go with the next write.
    static constexpr std::size_t max_buffers = 64;
    using Gathered = std::array<asio::const_buffer, max_buffers>;

    explicit Wire(Tracked& plain) : plain_(&plain), executor_(plain.get_executor()) {}
    explicit Wire(asio::ssl::stream<Tracked&>& tls) : tls_(&tls), executor_(tls.get_executor()) {}

    executor_type get_executor() { return executor_; }

    // Reads into the first buffer that has room, as the TLS layer does (the HTTP code
    // reads into one buffer only).
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        asio::mutable_buffer first;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            first = asio::mutable_buffer(*it);
            if (first.size() > 0) break;
        }
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, asio::mutable_buffer into) { read(into, Completion(std::move(handler))); }, token, first);
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        Gathered gathered{};
        std::size_t count = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && count < max_buffers; ++it)
            gathered[count++] = asio::const_buffer(*it);
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Gathered& from) { write(from, Completion(std::move(handler))); }, token, gathered);
    }

private:
    void read(asio::mutable_buffer into, Completion done);
    void write(const Gathered& from, Completion done);

    Tracked* plain_ = nullptr;
    asio::ssl::stream<Tracked&>* tls_ = nullptr;
    executor_type executor_;
};

}  // namespace zov::remote_http
