#include "app/player/music_state_reporter.h"

#include "app/support/log.h"

namespace korvel::app {

namespace {

json::Value stateRequest(MusicState state) {
    json::Value body = json::Value::object();
    body["state"] = rawValue(state);
    return body;
}

Task<std::optional<MusicState>> neverRuns() { co_return MusicState::notRunning; }

}  // namespace

std::string rawValue(MusicState state) {
    switch (state) {
        case MusicState::playing: return "playing";
        case MusicState::paused: return "paused";
        case MusicState::stopped: return "stopped";
        case MusicState::notRunning: return "not_running";
    }
    return "stopped";
}

std::optional<MusicState> musicState(std::string_view raw) {
    for (MusicState state : {MusicState::playing, MusicState::paused, MusicState::stopped, MusicState::notRunning})
        if (raw == rawValue(state)) return state;
    return std::nullopt;
}

MusicStateReporter::Read MusicStateReporter::notInstalled() { return neverRuns; }

MusicStateReporter::MusicStateReporter(ZovClient client, Executor& main, Read read)
    : client_(std::move(client)), main_(main), read_(std::move(read)),
      failure_("posting the music library's state to zov", [this](const std::string& line) { log(line); }) {
    log = [](const std::string& line) { appLog(line); };
}

MusicStateReporter::~MusicStateReporter() = default;

bool MusicStateReporter::due(std::optional<MusicState> state, std::optional<MusicState> last,
                             std::optional<Executor::TimePoint> at, Executor::TimePoint now, Executor::Duration every) {
    if (!state) return false;
    if (!last || *state != *last || !at) return true;
    return now - *at >= every;
}

void MusicStateReporter::start() {
    if (started()) return;
    task_ = ScopedJob(spawn(main_, run()));
}

void MusicStateReporter::stop() { task_ = ScopedJob(); }

Task<void> MusicStateReporter::run() {
    // Forgotten at every stop: the first read after a start is always told.
    std::optional<MusicState> last;
    std::optional<Executor::TimePoint> at;
    told_.reset();
    for (;;) {
        const std::optional<MusicState> state = co_await read_();
        if (due(state, last, at, main_.now(), every)) {
            try {
                co_await client_.revisioned<EmptyReply, json::Value>("POST", "/streaming/player/music", stateRequest(*state));
                at = main_.now();
                last = state;
                told_ = state;
                failure_.worked();
            } catch (const Cancelled&) {
                throw;
            } catch (const std::exception& e) {
                // Nothing counts as told: the next pass posts again.
                failure_.failed(e);
            }
        }
        co_await sleep(poll);
    }
}

}  // namespace korvel::app
