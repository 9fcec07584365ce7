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
    // The buffers of one write: as many as it has, not `max_buffers` with the rest empty.
    struct Gathered {
        using value_type = asio::const_buffer;
        using const_iterator = const asio::const_buffer*;
        std::array<asio::const_buffer, max_buffers> buffers{};
        std::size_t count = 0;
        const_iterator begin() const { return buffers.data(); }
        const_iterator end() const { return buffers.data() + count; }
    };
    // The first `max_buffers` non-empty buffers of `from`.
    template <class Buffers>
    static Gathered gather(const Buffers& from) {
        Gathered gathered;
        for (auto it = asio::buffer_sequence_begin(from); it != asio::buffer_sequence_end(from) && gathered.count < max_buffers;
             ++it) {
            asio::const_buffer one(*it);
            if (one.size() > 0) gathered.buffers[gathered.count++] = one;
        }
        return gathered;
    }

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
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Gathered& from) { write(from, Completion(std::move(handler))); }, token,
            gather(buffers));
    }
    // Whether a write may go now, without waiting, on the listener thread: on a plain
    // connection; a TLS layer writes its records only through its own operations.
    bool sends_now() const { return plain_ != nullptr; }
    // Writes what the connection takes now (see `sends_now`): the bytes moved.
    std::size_t send_now(const Gathered& from, boost::system::error_code& ec);

private:
    void read(asio::mutable_buffer into, Completion done);
    void write(const Gathered& from, Completion done);

    Tracked* plain_ = nullptr;
    asio::ssl::stream<Tracked&>* tls_ = nullptr;
    executor_type executor_;
};

}  // namespace zov::remote_http
