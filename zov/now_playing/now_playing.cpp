/*
 * Keeps the current now-playing state and tells listeners when it changes. Supervised child
 * processes deliver lines on their own threads: the adapter's reports go through `update`, and
 * formats go through `format_seen`, either from the log child or from a stream follower. Both take
 * `order_` first, then `state_`, then `formats_`, and any new code has to keep that order.
 * `order_` stays held while `on_change` runs, so listeners hear of states in the order they were
 * stored. Artwork is fetched on a separate thread for each new track, and media commands run the
 * adapter once per call.
 */
#include "zov/now_playing/now_playing.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cmath>
#include <thread>

#include "base/json.h"
#include "zov/now_playing/format.h"
#include "zov/now_playing/restart_log.h"
#include "zov/support/log.h"
#include "zov/support/quoted.h"
#include "zov/support/threads.h"

namespace zov::now_playing {

namespace json = korvel::json;
using namespace std::chrono_literals;

namespace {
// The longest line of a child's standard error logged whole; longer ones come in pieces.
constexpr std::size_t kErrorLineBytes = 4096;
}  // namespace

Clock Clock::system() {
    return Clock{
        [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        [] {
            const double s = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            // A system clock set before 1970 would give a negative time; it is reported as zero.
            return s > 0 ? s : 0.0;
        },
    };
}

// The first instant is read from the member, since the parameter has been moved from by then;
// `clock` therefore has to be declared before `state_`.
NowPlaying::NowPlaying(Clock c) : clock(std::move(c)), state_(Stored{State{}, clock.now()}) {}

// The service must be owned by a shared pointer, because `start` and `update` take
// `shared_from_this` for their threads.
std::shared_ptr<NowPlaying> NowPlaying::make(std::optional<Adapter> adapter, Clock clock) {
    std::shared_ptr<NowPlaying> service(new NowPlaying(std::move(clock)));
    service->adapter = std::move(adapter);
    service->log_command = format::log_command();
    service->bundle_of = format::program_of;
    return service;
}

void NowPlaying::set_format_log(format::Formats::Log log) { formats_.lock()->log = std::move(log); }

// Without an adapter nothing starts, not even the format follower. The threads and the follower's
// callback each hold `self`, which keeps the service alive as long as they exist.
void NowPlaying::start(OnChange on_change, OnNextLine on_next_line) {
    if (!adapter) return;
    auto self = shared_from_this();
    std::vector<Supervised> children{Supervised::adapter};
    // Without a log, what follows the formats is the audio server's streams.
    formats_.lock()->streams = log_command.empty();
    // Formats have one source: the log child when there is a command for it, else the stream
    // follower, which calls `format_seen` directly and needs no supervised child.
    if (!log_command.empty()) {
        children.push_back(Supervised::log);
    } else if (follow_formats && follow_formats([self, on_change, on_next_line](const format::LineFormat& seen) {
                   if (auto upcoming = self->format_seen(seen, on_change); upcoming && on_next_line)
                       on_next_line(*upcoming);
               })) {
        log::plain(kStreamFormatsText);
    } else {
        log::plain(kNoFormatsText);
    }
    for (Supervised child : children)
        threads::spawn_critical("adapter-stream", [self, child, on_change, on_next_line] {
            self->supervise(child, on_change, on_next_line);
        });
}

// Runs one child over and over until `stopping` is set: start it, read it until its output ends,
// reap it, pause, start again. A failed start takes the same path to the pause, so it can't turn
// into a busy loop.
void NowPlaying::supervise(Supervised which, const OnChange& on_change, const OnNextLine& on_next_line) {
    const bool is_adapter = which == Supervised::adapter;
    const std::string label = is_adapter ? "now playing adapter" : "log stream";
    std::atomic<std::int32_t>& slot = is_adapter ? adapter_pid : log_pid;
    RestartLog told(label, [](const std::string& line) { log::plain(line); });
    std::int64_t pace = 1;
    while (!stopping.load()) {
        const Instant started = clock.now();
        told.started();
        // Only the adapter gets an input pipe, which `Following::tell` writes to. The test for an
        // empty command guards `front()`.
        auto spawned = is_adapter ? adapter->command({"stream", "--no-diff", "--debounce=200", "--no-artwork", "--micros"},
                                                     Child::Errors::piped, Child::Input::piped)
                       : log_command.empty()
                           ? std::variant<Child, std::string>(std::string("no log command"))
                           : Child::spawn(log_command.front(),
                                          std::vector<std::string>(log_command.begin() + 1, log_command.end()),
                                          Child::Errors::piped);
        if (auto* error = std::get_if<std::string>(&spawned)) {
            told.ended("zov: " + label + ": " + *error);
        } else {
            Child& child = std::get<Child>(spawned);
            slot.store(child.pid());
            // `follow` writes only when the player changes, so a restarted adapter has to be told
            // the current one here.
            if (is_adapter) {
                auto following = following_.lock();
                following->input = child.input();
                following->tell();
            }
            // `stop` sets the flag before it reads the pids, and this thread stores the pid before
            // it reads the flag. Whichever comes first, at least one side sees the other, so a
            // child started during `stop` is still ended.
            if (stopping.load()) child.kill();
            LineSplitter error_lines(kErrorLineBytes);
            auto on_error = [&](const std::string& line) { told.error_line(line); };
            // One line that isn't JSON, or isn't an object of type "data", is skipped without
            // ending the stream. A "data" line with no payload is read as a null one.
            read_lines(child.output(), [&](const std::string& line) {
                told.answered();
                if (is_adapter) {
                    json::Value value;
                    try {
                        value = json::parse(line);
                    } catch (const json::Error&) {
                        return;
                    }
                    if (!value.is_object()) return;
                    auto type = value.find("type");
                    if (type == value.end() || *type != "data") return;
                    auto payload = value.find("payload");
                    update(State::payload(payload == value.end() ? json::Value(nullptr) : *payload), on_change);
                } else if (auto upcoming = format_line(line, on_change)) {
                    if (on_next_line) on_next_line(*upcoming);
                }
            }, child.errors(), error_lines, on_error);
            // Cleared under the lock before the descriptor is closed; otherwise `tell` could write
            // to a number that already belongs to another open file.
            if (is_adapter) following_.lock()->input = -1;
            child.close_input();
            child.close_output();
            // The pid is withdrawn before `wait` reaps the child, since the system may then give
            // the number to another process and `stop` would signal that one.
            slot.store(0);
            // The end of the output doesn't mean the process is gone, so it is killed before the
            // wait.
            child.kill();
            const std::string status = child.wait();
            // Error text still in the pipe is read before `ended`, so that the child's last words
            // are part of what is told about this run.
            drain_lines(child.errors(), error_lines, on_error);
            told.ended("zov: " + label + " exited: " + status);
        }
        // With the adapter gone nothing is known to play, so an empty state replaces the last
        // track until a new run reports.
        if (is_adapter) update(State{}, on_change);

        // Runs shorter than a minute make the pauses grow: 1, 2, 4, 8, 16, 32, then 60 s from
        // there on. A run of a minute or more brings the pause back to 1 s.
        const bool long_run = clock.now() - started >= 60s;
        const std::int64_t slept = long_run ? 1 : pace;
        clock.sleep(std::chrono::seconds(slept));
        pace = std::min<std::int64_t>(slept, 30) * 2;
    }
}

void NowPlaying::follow(const std::optional<std::string>& player) {
    auto following = following_.lock();
    if (following->player == player) return;
    following->player = player;
    following->tell();
}

// Both callers hold the `following_` lock, which keeps `input` open and unchanged during the
// write.
void NowPlaying::Following::tell() const {
    if (input < 0) return;
    // A line the pipe has no room for now is dropped: the stream never holds up a caller.
    const std::string line = player ? "follow " + *player + "\n" : std::string("follow\n");
    // A stream that has just ended leaves no reader: the write fails with EPIPE, and the
    // SIGPIPE it raises is taken here rather than ending whatever process runs this.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask is this thread's alone, and a failed write raises SIGPIPE in the thread that wrote,
    // so other threads are unaffected.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    if (::write(input, line.data(), line.size()) < 0 && errno == EPIPE) {
        // A zero timeout takes a pending signal and returns at once if there is none; only an
        // interrupted call is repeated.
        const timespec now{};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    // Restored only after the pending signal has been taken, since unblocking it earlier would
    // deliver it.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void NowPlaying::stop() {
    stopping.store(true);
    // A slot is 0 while no child runs, and `kill` with pid 0 would signal this process's whole
    // group.
    for (std::atomic<std::int32_t>* slot : {&adapter_pid, &log_pid})
        if (const std::int32_t pid = slot->load(); pid > 0) ::kill(pid, SIGTERM);
}

State NowPlaying::state() { return state_.lock()->state; }

void NowPlaying::update(State next, const OnChange& on_change) {
    auto order = order_.lock();
    auto stored = state_.lock();
    const State& before = stored->state;
    // Reports for the same track may leave fields out, so what was known is carried over rather
    // than lost.
    if (State::same_track(next, before)) {
        // The three are kept together, because a position means something only with the moment it
        // was measured.
        if (!next.elapsed) {
            next.elapsed = before.elapsed;
            next.timestamp = before.timestamp;
            next.measured_at = before.measured_at;
        }
        if (!next.album) next.album = before.album;
        if (!next.id) next.id = before.id;
        if (!next.genre) next.genre = before.genre;
        if (!next.duration) next.duration = before.duration;
        if (!next.track_number) next.track_number = before.track_number;
        if (!next.pid) next.pid = before.pid;
        // Reports don't decide this flag: `fetch_artwork` sets it once the image is stored.
        next.artwork = before.artwork;
    } else {
        artwork_.lock()->reset();
        if (next.title && adapter) {
            auto self = shared_from_this();
            // The thread may start while `state_` is still locked here; its first call to
            // `state()` then waits, so it finds the new track stored and doesn't give up.
            threads::spawn_critical("artwork", [self, track = next, on_change] { self->fetch_artwork(track, on_change); });
        }
    }
    std::optional<std::string> bundle;
    if (next.pid && bundle_of) bundle = bundle_of(*next.pid);
    next.app_name = bundle ? format::app_name(*bundle) : std::nullopt;

    const Instant now = clock.now();
    {
        auto formats = formats_.lock();
        // `playing` comes first because it sets the track's start, which `fill` and `tell` both
        // read.
        formats->playing(next, bundle, now);
        formats->fill(next, outputs_audio);
        formats->tell();
    }

    bool announce;
    // Position fields differ in nearly every report, so they are removed from both copies and
    // judged separately below.
    State a = next, b = before;
    for (State* s : {&a, &b}) {
        s->elapsed.reset();
        s->timestamp.reset();
        s->measured_at.reset();
    }
    if (!(a == b)) {
        announce = true;
    } else if (next.elapsed && before.elapsed) {
        // The position is compared with where it should be by now. From 30 s, stored 10 s ago
        // while playing, 40.5 s is 0.5 s off and stays quiet, while 60 s is 20 s off and is
        // announced as a jump. A paused track is expected not to move.
        const double passed = before.playing ? std::chrono::duration<double>(now - stored->stored_at).count() : 0.0;
        announce = std::fabs(*next.elapsed - *before.elapsed - passed) > 2.0;
    } else {
        announce = next.elapsed.has_value() != before.elapsed.has_value();
    }
    // Stored even when nothing is announced, so the next comparison starts from this report.
    // `before` refers to this same object, so the comparisons have to be finished by now.
    stored->state = next;
    stored->stored_at = now;
    // Released before the callback, so that a listener can call `state()`.
    stored.release();
    if (announce && on_change) on_change(next);
}

std::optional<Upcoming> NowPlaying::format_line(std::string_view line, const OnChange& on_change) {
    auto parsed = format::parse(line);
    if (!parsed) return std::nullopt;
    return format_seen(*parsed, on_change);
}

std::optional<Upcoming> NowPlaying::format_seen(const format::LineFormat& seen, const OnChange& on_change) {
    // The program is looked up before any lock is taken; a line whose process can't be told is
    // dropped.
    std::optional<std::string> bundle = bundle_of ? bundle_of(seen.pid) : std::nullopt;
    if (!bundle) return std::nullopt;

    auto order = order_.lock();
    auto stored = state_.lock();
    auto formats = formats_.lock();
    const Instant now = clock.now();
    std::optional<Upcoming> upcoming;
    // Only a held line can announce the next track, and only when `starts_now` finds the change
    // near. The stored state isn't altered by this: the copy given out is the current track
    // carrying the next one's format.
    if (formats->line(*bundle, seen.pid, seen.bit_depth, seen.sample_rate, now)) {
        if (auto lead = formats->starts_now(stored->state, now, clock.wall())) {
            State next = stored->state;
            next.sample_rate = seen.sample_rate;
            next.bit_depth = seen.bit_depth;
            upcoming = Upcoming{std::move(next), *lead};
        }
    }
    State copy = stored->state;
    formats->fill(copy, outputs_audio);
    formats->tell();
    formats.release();
    // A line that changes neither the format nor the other programs stays silent. `stored_at` is
    // left as it is, because the elapsed position still dates from the last report.
    if (!(copy == stored->state)) {
        stored->state = copy;
        stored.release();
        if (on_change) on_change(copy);
    }
    return upcoming;
}

std::optional<std::string> decode_base64(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
        // Everything from the first padding sign on is ignored; the padding is worked out anew
        // below.
        if (c == '=') break;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!ok) return std::nullopt;
        clean += c;
    }
    // Six bits a character; whole bytes only. A lone last character adds no byte.
    const std::size_t bytes = clean.size() * 6 / 8;
    // "TWE=" leaves three characters, so 18 bits and 2 whole bytes. It is padded back to four,
    // decoded to 3 bytes and cut to 2 at the end, since the decoder counts padding as zero bytes.
    // Five characters give 3 bytes, and the fifth is dropped here because no valid group can hold
    // it alone.
    if (clean.size() % 4 == 1) clean.pop_back();
    while (clean.size() % 4 != 0) clean += '=';
    std::string out(clean.size() / 4 * 3, '\0');
    // Empty input skips the decoder and gives an empty string, which is different from none for
    // unreadable text.
    if (!clean.empty() &&
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(clean.data()),
                        static_cast<int>(clean.size())) < 0)
        return std::nullopt;
    out.resize(bytes);
    return out;
}

namespace {

// "image/" and a subtype, printable ASCII without spaces.
bool image_type(std::string_view mime) {
    // "image/" alone is six characters, so a subtype of at least one is required.
    if (mime.size() <= 6 || !mime.starts_with("image/")) return false;
    for (char c : mime)
        if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

}  // namespace

void NowPlaying::fetch_artwork(const State& track, const OnChange& on_change) {
    if (!adapter) return;
    // Up to four tries with 6.75 s of pauses in all, because a player may publish the image some
    // time after the track. A failed or incomplete reply just leads to the next try.
    constexpr std::chrono::milliseconds waits[] = {0ms, 750ms, 2000ms, 4000ms};
    for (std::chrono::milliseconds wait : waits) {
        if (wait > 0ms) clock.sleep(wait);
        // The track may have changed during the pause; the newer track has a thread of its own.
        if (!State::same_track(state(), track)) return;
        auto ran = adapter->run({"get"});
        if (auto* error = std::get_if<1>(&ran)) {
            log::plain("zov: now playing artwork: " + *error);
            continue;
        }
        json::Value reply;
        try {
            reply = json::parse(std::get<0>(ran));
        } catch (const json::Error& e) {
            log::plain(std::string("zov: now playing artwork: the adapter's reply doesn't read: ") + e.what());
            continue;
        }
        auto mime = reply.is_object() ? reply.find("artworkMimeType") : reply.end();
        auto data = reply.is_object() ? reply.find("artworkData") : reply.end();
        if (mime == reply.end() || data == reply.end() || !mime->is_string() || !data->is_string()) continue;
        auto bytes = decode_base64(data->get_ref<const std::string&>());
        if (!bytes || bytes->empty()) continue;
        std::string type = mime->get<std::string>();
        if (!image_type(type)) type = "application/octet-stream";

        auto order = order_.lock();
        auto stored = state_.lock();
        // Both must be the wanted track: the stored one can change while the adapter runs, and the
        // reply may already describe the next one. The image goes in before the flag, so whoever
        // sees `artwork` set finds it there.
        if (State::same_track(stored->state, track) && State::same_track(State::payload(reply), track)) {
            *artwork_.lock() = Artwork{std::move(type), std::move(*bytes)};
            stored->state.artwork = true;
            State copy = stored->state;
            stored.release();
            if (on_change) on_change(copy);
            return;
        }
    }
}

std::optional<Artwork> NowPlaying::artwork() { return *artwork_.lock(); }

std::optional<Refusal> NowPlaying::send(std::string_view command, const std::optional<std::string>& player) {
    static constexpr std::pair<std::string_view, const char*> codes[] = {
        {"play", "0"}, {"pause", "1"}, {"toggle", "2"}, {"next", "4"}, {"previous", "5"}};
    const char* code = nullptr;
    for (const auto& [name, digit] : codes)
        if (name == command) code = digit;
    // An unknown command is refused before availability is looked at, so it gets 400 even when
    // nothing plays.
    if (code == nullptr) return Refusal{400, "unknown media command " + quote(command)};
    if (!adapter || !state().available) return Refusal{503, "now playing is unavailable"};
    std::vector<std::string> call{"send", code};
    // Without a player the argument is left out altogether rather than passed empty.
    if (player) call.push_back(*player);
    auto ran = adapter->run(call);
    if (auto* error = std::get_if<1>(&ran)) return Refusal{502, "media " + std::string(command) + ": " + *error};
    return std::nullopt;
}

std::optional<Refusal> NowPlaying::seek(double seconds) {
    if (!adapter || !state().available) return Refusal{503, "now playing is unavailable"};
    // NaN is tested for first because `std::max` would let it through; negative positions become
    // the start of the track.
    const double clamped = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    const double micros = std::round(clamped * 1'000'000);  // halves away from zero
    char text[32];
    // Written without a point or an exponent, so 1.5 s is sent as "1500000".
    std::snprintf(text, sizeof text, "%.0f", micros);
    auto ran = adapter->run({"seek", text});
    if (auto* error = std::get_if<1>(&ran)) return Refusal{502, "media seek: " + *error};
    return std::nullopt;
}

// Idle means that the player is not playing and no other known program outputs audio. The two
// locks are taken one after the other, never together.
bool NowPlaying::idle() {
    if (state().playing) return false;
    return formats_.lock()->others(outputs_audio).empty();
}

}  // namespace zov::now_playing
