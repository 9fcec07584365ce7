#include "zov/routes/analysis_stream.h"

#include <chrono>
#include <memory>
#include <thread>

#include "zov/services/remote/remote.h"
#include "eq-macos/supervisor/system_eq.h"
#include "zov/support/pacing.h"
#include "zov/http/serving_thread.h"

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
    if (!stream || !stream->write(kHead)) return;
    SpectrumWatcher watcher(*this);
    std::uint64_t last_number = 0;
    std::shared_ptr<const std::string> last_frame;
    auto last_sent = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(kSpectrumCycle);
        // A phone's stream lasts while the phone stays paired.
        if (caller && !remote::still_paired(store, *caller)) return;
        const auto now = std::chrono::steady_clock::now();
        // While the output is silent a frame like the last one sent tells the watcher
        // nothing: an idle output costs its watchers no wake-ups. While it sounds, every
        // new frame goes: a steady tone's frames are alike, and a watcher times how long
        // a level holds by them.
        if (auto frame = spectrum.latest(now); frame && frame->number != last_number) {
            last_number = frame->number;
            if (!last_frame || *frame->text != *last_frame || frame->sounding) {
                if (!stream->write(*frame->text)) return;
                last_frame = frame->text;
                last_sent = now;
                continue;
            }
        }
        // A write to a peer that left fails; without one, look.
        if (stream->gone()) return;
        if (now - last_sent >= pacing().keep_alive) {
            if (!stream->write(kKeepAlive)) return;
            last_sent = now;
        }
    }
}

void get_spectrum(Daemon& daemon, StreamCall call) {
    auto owned = std::make_shared<request::Request>(std::move(call.request));
    spawn_serving("spectrum", owned, [&daemon, owned, caller = std::move(call.caller)] {
        daemon.serve_spectrum(std::move(*owned), caller);
    });
}

}  // namespace zov
