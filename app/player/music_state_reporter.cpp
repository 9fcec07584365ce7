/*
 * Posts the music player's state to zov when it changes and again after a set time, from one loop
 * on the main executor. start spawns the loop and subscribes to changes; a change raises the
 * shared flag poked_, which ends the loop's wait early; stop drops both.
 */
#include "app/player/music_state_reporter.h"

#include <algorithm>

#include "app/json/coding.h"

#include "app/support/log.h"

namespace korvel::app {

namespace {

// Gives notRunning rather than none, because due never lets none be posted.
Task<std::optional<MusicState>> neverRuns() { co_return MusicState::notRunning; }

}  // namespace

std::string rawValue(MusicState state) {
    for (const auto& [value, name] : json::EnumNames<MusicState>::names)
        if (value == state) return name;
    return "stopped";
}

std::optional<MusicState> musicState(std::string_view raw) {
    for (const auto& [value, name] : json::EnumNames<MusicState>::names)
        if (raw == name) return value;
    return std::nullopt;
}

MusicStateReporter::Read MusicStateReporter::notInstalled() { return neverRuns; }

MusicStateReporter::MusicStateReporter(ZovClient client, Executor& main, Read read, Follow follow)
    : client_(std::move(client)), main_(main), read_(std::move(read)),
      failure_("posting the music library's state to zov", [this](const std::string& line) { log(line); }),
      follow_(std::move(follow)) {
    log = [](const std::string& line) { appLog(line); };
}

MusicStateReporter::~MusicStateReporter() { following_.reset(); }

// An unknown state is never posted. With every at 60 s, a state told at 0 s is due again at 60 s
// but not at 59 s, and a changed one at once.
bool MusicStateReporter::due(std::optional<MusicState> state, std::optional<MusicState> last,
                             std::optional<Executor::TimePoint> at, Executor::TimePoint now, Executor::Duration every) {
    if (!state) return false;
    if (!last || *state != *last || !at) return true;
    return now - *at >= every;
}

void MusicStateReporter::start() {
    if (started()) return;
    task_ = ScopedJob(spawn(main_, run()));
    if (follow_ && !following_) following_ = follow_(pokes(main_, poked_));
}

void MusicStateReporter::stop() {
    following_.reset();
    task_ = ScopedJob();
}

// The flag is raised in a posted step, so on the executor that runs the loop. The weak pointer
// lets a late poke do nothing once the flag is gone; main is held by plain pointer and must
// outlive the callback.
std::function<void()> MusicStateReporter::pokes(Executor& main, const std::shared_ptr<bool>& poked) {
    return [main = &main, flag = std::weak_ptr<bool>(poked)] {
        main->post([flag] {
            if (auto poked = flag.lock()) *poked = true;
        });
    };
}

void MusicStateReporter::poke() { pokes(main_, poked_)(); }

Task<void> MusicStateReporter::run() {
    // Forgotten at every stop: the first read after a start is always told.
    std::optional<MusicState> last;
    std::optional<Executor::TimePoint> at;
    told_.reset();
    // The flag is lowered before the read, so a poke that comes during the read or the post
    // survives and the wait is skipped.
    for (;;) {
        *poked_ = false;
        const std::optional<MusicState> state = co_await read_();
        if (due(state, last, at, main_.now(), every)) {
            try {
                co_await client_.revisioned<EmptyReply, MusicStateRequest>("POST", "/streaming/player/music", MusicStateRequest{*state});
                at = main_.now();
                last = state;
                told_ = state;
                failure_.worked();
            } catch (const Cancelled&) {
                // Lets a cancelled job end the loop instead of counting as a failed post.
                throw;
            } catch (const std::exception& e) {
                // Nothing counts as told: the next pass posts again.
                failure_.failed(e);
            }
        }
        // Short steps, so that a poke cuts the wait to at most one of them.
        const Executor::Duration step = std::min<Executor::Duration>(poll, std::chrono::milliseconds(100));
        for (const auto deadline = main_.now() + poll; !*poked_ && main_.now() < deadline;) co_await sleep(step);
    }
}

}  // namespace korvel::app

namespace korvel::app::json {
template struct RecordCoding<MusicStateRequest>;
}  // namespace korvel::app::json
