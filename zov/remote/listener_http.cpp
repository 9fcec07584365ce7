#include "zov/remote/listener_http.h"

#include <algorithm>
#include <cstdio>

#include "zov/support/threads.h"

namespace zov::remote_http {

awaitable<void> wait_for(std::shared_ptr<ReplySlot> slot, std::shared_ptr<Conn> conn, std::shared_ptr<ConnIo> io) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    slot->wake = [&timer] { timer.cancel(); };
    io->waiter = [&timer] { timer.cancel(); };
    while (!slot->done && !conn->closing.load()) {
        timer.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
    slot->wake = nullptr;
    io->waiter = nullptr;
}

std::vector<request::Header> ascii_headers(const bhttp::fields& fields) {
    std::vector<request::Header> out;
    for (const auto& field : fields) {
        std::string name(field.name_string());
        std::string value(field.value());
        auto ascii = [](const std::string& text) {
            return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        };
        if (!ascii(name) || !ascii(value)) continue;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        out.push_back({std::move(name), std::move(value)});
    }
    return out;
}

// Hands the request to a worker thread "remote-request" on `lane`, which gives its
// permit back when the handler returns; the count keeps the connection busy until the
// reply has arrived. None when the lane is full: then the request got 503. The thread
// is a plain one: a fault in a phone's request ends that request only, since a phone
// that could end the daemon could end it start after start and drive it into safe
// mode, which holds every downloaded plugin off.
std::unique_ptr<Count> dispatch(request::Request request, const std::shared_ptr<Shared>& shared, std::shared_ptr<Conn> conn,
                              Permits& lane, Exchange& exchange) {
    if (!lane.take(1)) {
        exchange.respond_error(503, "busy with other remote requests");
        return nullptr;
    }
    auto busy = std::make_unique<Count>(std::move(conn), &Conn::requests);
    auto owned = std::make_shared<request::Request>(std::move(request));
    Permits* permit = &lane;
    try {
        threads::spawn_plain("remote-request", [owned, handler = shared->handler, permit, keep = shared]() mutable {
            try {
                (*handler)(std::move(*owned));
            } catch (const std::exception& e) {
                // The phone gets 500 from the exchange that unwinding dropped.
                std::fprintf(stderr, "zov: remote: a phone request failed: %s\n", e.what());
                std::fflush(stderr);
            } catch (...) {
                std::fprintf(stderr, "zov: remote: a phone request failed\n");
                std::fflush(stderr);
            }
            owned.reset();
            permit->give(1);
        });
    } catch (const std::exception&) {
        permit->give(1);
        owned.reset();  // answers 500 "no reply"
    }
    return busy;
}

// Waits for the reply without a time limit: the handler's, 500 "no reply" when it let
// the request go unanswered, or none when the connection closed meanwhile.
awaitable<std::optional<Out>> answer(std::shared_ptr<ReplySlot> slot, std::shared_ptr<Conn> conn, std::shared_ptr<ConnIo> io) {
    co_await wait_for(slot, conn, io);
    if (slot->out) co_return std::move(*slot->out);
    if (conn->closing.load()) co_return std::nullopt;
    co_return error_out(500, slot->failed ? "the daemon failed on this request" : "no reply");
}

}  // namespace zov::remote_http
