#include "zov/routes/analysis_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "eq-core/spectrum.h"
#include "zov/services/remote/remote.h"
#include "eq-macos/supervisor/system_eq.h"
#include "zov/support/pacing.h"
#include "zov/http/serving_thread.h"

namespace zov {

namespace json = korvel::json;

namespace {

using namespace std::chrono_literals;

constexpr auto kCycle = 33ms;
constexpr std::size_t kBands = 96;
constexpr std::size_t kSamples = korvel::eq::spectrum::Analyzer::fft_length;

const char kHead[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Connection: close\r\n\r\n";

// Turns the analysis of the engine, if there is one, on or off.
void analyse(Daemon& daemon, bool on) {
    auto engine = daemon.engine.lock();
    if (*engine) (*engine)->set_analysis(on);
}

// The newest output samples and the engine's rate; none while no engine runs.
std::optional<double> latest_output(Daemon& daemon, std::vector<float>& samples) {
    auto engine = daemon.engine.lock();
    if (!*engine) return std::nullopt;
    return (*engine)->latest_output(samples.data(), samples.size());
}

// Below -90 dBFS throughout.
bool silent(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float x) { return std::fabs(x) <= 3.2e-5f; });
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

std::string spectrum_frame(std::span<const double> levels_db, const std::optional<json::Value>& level) {
    json::Value db = json::Value::array();
    for (double level_db : levels_db) db.push_back(std::round(level_db * 10.0) / 10.0);
    json::Value data{{"db", std::move(db)}};
    if (level) data["level"] = *level;
    return event_frame("spectrum", std::move(data));
}

void Daemon::serve_spectrum(request::Request request, std::optional<std::string> caller) {
    std::unique_ptr<request::Stream> stream = std::move(request).take_over();
    if (!stream || !stream->write(kHead)) return;
    SpectrumWatcher watcher(*this);
    std::vector<float> samples(kSamples, 0.0f);
    std::unique_ptr<korvel::eq::spectrum::Analyzer> analyzer;
    double analyzer_rate_hz = 0.0;
    std::string last_frame;
    auto last_sent = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(kCycle);
        // A phone's stream lasts while the phone stays paired.
        if (caller && !remote::still_paired(store, *caller)) return;
        if (stream->gone()) return;
        const auto now = std::chrono::steady_clock::now();
        if (auto rate_hz = latest_output(*this, samples)) {
            if (!analyzer || analyzer_rate_hz != *rate_hz) {
                analyzer = std::make_unique<korvel::eq::spectrum::Analyzer>(kBands, *rate_hz);
                analyzer_rate_hz = *rate_hz;
            }
            // While the output is silent a frame like the last one sent tells the watcher
            // nothing: an idle output costs its watchers no wake-ups. While it sounds,
            // every frame goes: a steady tone's frames are alike, and a watcher times
            // how long a level holds by them.
            std::string frame = spectrum_frame(analyzer->analyze(samples), meters.level());
            if (frame != last_frame || !silent(samples)) {
                if (!stream->write(frame)) return;
                last_frame = std::move(frame);
                last_sent = now;
                continue;
            }
        }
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
