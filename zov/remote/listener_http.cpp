#include "zov/remote/listener_http.h"

#include <algorithm>
#include <cstdio>

#include "zov/http/reply.h"
#include "zov/http/reply_slots.h"
#include "zov/support/kept_threads.h"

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

namespace {

// Threads kept waiting for the next phone request, beside those that run one. How many
// run at once is bounded by the lanes' permits (every handler holds one), so a burst
// starts at most that many, and only this many stay once it has passed.
constexpr std::size_t kKeptRequestThreads = 4;

// The threads every listener's requests run on: started once and kept, not one for
// each request. Never destroyed: a handler may still run on one when a listener stops.
KeptThreads& request_threads() {
    static KeptThreads* const threads = new KeptThreads("remote-request", kKeptRequestThreads);
    return *threads;
}

}  // namespace

// Hands the request to a "remote-request" thread on `lane`, which gives its permit back
// when the handler returns; the count keeps the connection busy until the reply has
// arrived. None when the lane is full: then the request got 503. The threads are plain
// ones: a fault in a phone's request ends that request only, since a phone that could
// end the daemon could end it start after start and drive it into safe mode, which
// holds every downloaded plugin off. The handlers may wait (on the store lock, on a
// slow peer), which is why none runs on the listener's own thread.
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
        request_threads().run([owned, handler = shared->handler, permit, keep = shared]() mutable {
            // What an earlier request on this thread may have left behind.
            clear_reply_slots();
            FROM_PHONE = false;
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
            FROM_PHONE = false;
            permit->give(1);
            keep.reset();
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
