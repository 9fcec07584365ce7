#include "zov/routes/analysis_stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <system_error>

#include "eq-macos/supervisor/system_eq.h"
#include "zov/services/remote/remote.h"
#include "zov/support/log.h"

namespace zov {

namespace {

const char kHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// Turns the analysis of the engine, if there is one, on or off.
void analyse(Daemon& daemon, bool on) {
    auto engine = daemon.engine.lock();
    if (*engine) (*engine)->set_analysis(on);
}

}  // namespace

SpectrumWatcher::SpectrumWatcher(Daemon& daemon) : daemon_(daemon) {
    auto count = daemon_.spectrum_watchers.lock();
    if ((*count)++ == 0) analyse(daemon_, true);
}

SpectrumWatcher::~SpectrumWatcher() {
    auto count = daemon_.spectrum_watchers.lock();
    if (--(*count) == 0) analyse(daemon_, false);
}

void Daemon::serve_spectrum(request::Request request, std::optional<std::string> caller) {
    std::unique_ptr<request::Stream> stream = std::move(request).take_over();
    if (!stream || stream->offer(kHead) != request::Offer::taken) return;
    SpectrumStreams::Reader reader{std::move(stream), nullptr, std::make_shared<SpectrumWatcher>(*this)};
    // A phone's stream lasts while the phone stays paired. Its pairing is read again only
    // once the store has moved on or the phone's pairing has run out: the writer asks
    // every cycle, for every stream.
    if (caller) {
        reader.wanted = [this, phone = std::move(*caller), read_at = std::optional<std::uint64_t>(),
                         until = std::uint64_t{0}]() mutable {
            const std::uint64_t revision = store.read()->revision;
            if (read_at == revision && remote::now_seconds() < until) return true;
            const std::optional<std::uint64_t> paired = remote::paired_until(store, phone);
            read_at = paired ? std::optional(revision) : std::nullopt;
            until = paired.value_or(0);
            return paired.has_value();
        };
    }
    try {
        spectrum_streams.add(std::move(reader));
    } catch (const std::system_error& e) {
        // The stream closes unanswered; the client may ask again.
        log::line(std::string("zov: no spectrum thread for a stream: ") + e.what());
    }
}

void get_spectrum(Daemon& daemon, StreamCall call) { daemon.serve_spectrum(std::move(call.request), std::move(call.caller)); }

}  // namespace zov
