// The playback service's side of the play queue: edits and picks from outside, the
// feeder that carries the queue's commands out through the player bridge, and the
// "feed-queue" thread that lets the queue follow what plays.
#include <chrono>
#include <thread>

#include "base/number_text.h"
#include "zov/http/hub.h"
#include "zov/playback/queue/matching.h"
#include "zov/playback/section.h"
#include "zov/services/remote/remote.h"
#include "zov/services/playback_service.h"
#include "zov/support/log.h"
#include "zov/support/threads.h"

namespace zov {

namespace {

namespace json = korvel::json;

// feed() and feed_step() recognise an overtaken pick by comparing the failure's message with this
// text, so a change to the wording must reach the place that makes the failure too.
const char* const kOvertaken = "Another phone picked something just after you.";

using playback::wall_now;

}  // namespace

now_playing::State PlaybackService::playing_state() { return now_playing_state ? now_playing_state() : now_playing::State{}; }

// Replaces the reported app with the service's own player app when player_apps links the two, so
// the queue's comparisons see one name per service. A state without an app is returned as it is.
now_playing::State PlaybackService::shown_state() {
    now_playing::State state = playing_state();
    if (!state.app) return state;
    auto apps = player_apps.lock();
    for (const auto& [service, app] : *apps)
        if (*state.app == app) state.app = std::string(queue::player_app(service));
    return state;
}

json::Value PlaybackService::playing_json() {
    const now_playing::State state = shown_state();
    return queue.lock()->playing(state);
}

// A request without a caller never counts as unpaired.
bool PlaybackService::phone_unpaired(const std::optional<std::string>& caller) {
    return caller && !remote::still_paired(store_, *caller);
}

// Changes the queue but doesn't run the resulting commands: they are returned with the version,
// and the caller feeds them once the queue lock is released. That matters because feed() takes the
// same lock itself.
std::variant<std::pair<queue::Commands, std::uint64_t>, queue::Failure> PlaybackService::apply_edit(const queue::Edit& edit) {
    const double now = wall_now();
    const now_playing::State state = shown_state();
    auto q = queue.lock();
    const queue::Entry* cur = q->current();
    const bool following = cur != nullptr && queue::shows(cur->item.service, state);
    // The playing position means something for the edit only while the player shows the queue's
    // current song; otherwise it is 0.
    const double position = following ? queue::position(state, now) : 0.0;
    auto outcome = q->apply(edit, following, now, position);
    if (auto* refusal = std::get_if<queue::Failure>(&outcome)) return *refusal;
    queue_changed(*q);
    // The "feed-queue" thread may sleep on a queue at rest: it follows this one.
    feed_nudge.send(Nudge{});
    return std::pair{std::move(std::get<queue::Commands>(outcome)), q->version};
}

Routed PlaybackService::edit_queue(std::string_view body, const std::optional<std::string>& caller) {
    auto edit = parse<queue::Edit>(body, queue::read_edit);
    if (auto* refusal = std::get_if<StatusText>(&edit)) return *refusal;
    if (phone_unpaired(caller)) return StatusText{401, kUnpairedPhone};
    auto applied = apply_edit(std::get<queue::Edit>(edit));
    if (auto* refusal = std::get_if<queue::Failure>(&applied)) return as_status(*refusal);
    auto& [commands, version] = std::get<0>(applied);
    // A 409 from the player doesn't fail the request, since the edit is already in the queue; the
    // reply then shows the queue as it stands. play() reports each failure, 409 included.
    if (auto failure = feed(commands); failure && failure->status != 409) return as_status(*failure);
    json::Value reply = queue.lock()->public_view();
    // The queue was unlocked during feeding, so the view may already hold later edits. If this
    // edit made version 12 and another made 13, the caller still gets 12 here.
    reply["applied_version"] = version;
    json::sort_keys(reply);
    return reply;
}

Routed PlaybackService::play(std::string_view body, const std::optional<std::string>& caller) {
    auto picked = player->lookup(body);
    if (auto* refusal = std::get_if<queue::Failure>(&picked)) return as_status(*refusal);
    // Checked after the catalogue lookup, right before the edit, so a phone unpaired while the
    // lookup ran doesn't change the queue.
    if (phone_unpaired(caller)) return StatusText{401, kUnpairedPhone};
    auto& songs = std::get<streaming::Picked>(picked);
    const std::size_t played = songs.items.size();
    auto applied = apply_edit(queue::PlayNow{std::move(songs.items), 0, std::move(songs.source)});
    if (auto* refusal = std::get_if<queue::Failure>(&applied)) return as_status(*refusal);
    if (auto failure = feed(std::get<0>(applied).first)) return as_status(*failure);
    return json::Value{{"played", played}};
}

// The caller holds the queue lock, as the reference requires; locking the queue again in here
// would wait on itself.
void PlaybackService::queue_changed(queue::Queue& q) {
    hub_.send(event_frame("queue", json::Value{{"version", q.version}}));
    playing_changed(q, shown_state());
    save_nudge.send(Nudge{});
}

// Sends a frame only when the value differs from the last one sent, so callers may call it on
// every step. The lock covers both comparing and sending, which keeps frames in the order of the
// stored values.
void PlaybackService::playing_changed(const queue::Queue& q, const now_playing::State& state) {
    json::Value value = q.playing(state);
    auto sent = playing_sent.lock();
    if (*sent == value) return;
    hub_.send(event_frame("playing", value));
    *sent = std::move(value);
}

// Runs the commands in order on the calling thread. A failed Set ends the run and is returned,
// dropping the commands after it; failures of the other kinds are at most logged and the run goes
// on.
std::optional<queue::Failure> PlaybackService::feed(const queue::Commands& commands) {
    for (const auto& command : commands) {
        if (const auto* set = std::get_if<queue::Set>(&command)) {
            const queue::Service service = set->entry.item.service;
            const std::optional<queue::Service> pause = set->pause;
            auto failure = player->feed(command, [this, service, pause] { pause_others(service, pause); });
            if (!failure) continue;
            // An overtaken Set leaves the queue alone, because a newer pick has taken its place.
            // After another failure the entry is given back through unfed(), and clients are told
            // only if that changed something.
            if (failure->message != kOvertaken) {
                auto q = queue.lock();
                if (q->unfed(set->entry.uid)) queue_changed(*q);
            }
            return failure;
        }
        if (std::holds_alternative<queue::Append>(command)) {
            if (auto failure = player->feed(command, {}); failure && failure->status != 409)
                log::plain("zov: appending a song: " + failure->message);
            continue;
        }
        if (const auto* end = std::get_if<queue::PauseAtEnd>(&command)) {
            const now_playing::State state = shown_state();
            *autoplay_paused.lock() = std::pair{state.title, std::chrono::steady_clock::now()};
            // A player paused for a rate switch is not played again after it.
            paused.lock()->reset();
            const std::string app(queue::player_app(end->service));
            // Pauses only if this service's player is still the one playing, so music started
            // elsewhere in the meantime isn't stopped.
            if (state.playing && queue::shows(end->service, state)) {
                if (auto failure = send_media("pause"))
                    log::line("zov: Autoplay off: pausing " + app + ": " + *failure);
                else
                    log::line("zov: Autoplay off: paused " + app + "'s own track at the queue's end");
            } else {
                log::line("zov: Autoplay off: " + app + " doesn't play the track: nothing to pause");
            }
            continue;
        }
        // Sleeps without the queue lock, for 60 seconds at most: a wait of 90 is cut to 60. The
        // queue or the track may change meanwhile, so the state is read afresh and the queue is
        // asked again whether it still stops here before anything is hushed.
        if (const auto* wait = std::get_if<queue::Wait>(&command)) {
            // A wait the queue never makes (negative or not finite) passes at once.
            if (std::isfinite(wait->seconds) && wait->seconds > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait->seconds, 60.0)));
            const now_playing::State state = shown_state();
            std::optional<queue::Service> stops;
            {
                auto q = queue.lock();
                stops = q->stops(state, wall_now());
            }
            const std::string service(queue::title(wait->service));
            if (stops == wait->service)
                hush(hush::For::Stop, state, "Autoplay off: " + service + "'s last song ending");
            else
                log::line("zov: Autoplay off: " + service + "'s queue no longer ends at this track: not hushed");
        }
    }
    return std::nullopt;
}

// One round of following the player. Returns true only when the queue is at rest and gave no
// commands, which lets feed_queue() sleep until it is nudged.
bool PlaybackService::feed_step() {
    const now_playing::State state = shown_state();
    queue::Commands commands;
    bool resting = false;
    {
        auto q = queue.lock();
        std::optional<queue::PlayerState> reported;
        if (const queue::Entry* cur = q->current()) {
            auto states = player_states.lock();
            if (auto it = states->find(cur->item.service); it != states->end()) {
                const auto age = std::chrono::steady_clock::now() - it->second.second;
                // The age is cut to whole seconds: a report 4.9 seconds old counts as 4 and is
                // used, one of 5.0 is ignored and the queue goes by the shown state alone.
                if (std::chrono::duration_cast<std::chrono::seconds>(age).count() < 5) reported = it->second.first;
            }
        }
        const std::uint64_t version = q->version;
        const std::uint64_t history_version = q->history.version;
        commands = q->observe(state, reported, wall_now());
        // observe() may move the queue on by itself; comparing the versions from before and after
        // tells whether clients need to hear of it.
        if (q->version != version) {
            log::line("zov: queue follows now playing: " + q->summary() + "; shown a track of " +
                      queue::optional_seconds(state.duration) + " s, playing " + (state.playing ? "true" : "false"));
            queue_changed(*q);
        }
        if (q->history.version != history_version) {
            hub_.send(event_frame("history", json::Value{{"version", q->history.version}}));
            save_nudge.send(Nudge{});
        }
        // Needed even when the version stood still, since the shown state can change without the
        // queue changing.
        playing_changed(*q, state);
        resting = commands.empty() && q->at_rest(state);
    }
    // Plugins hear the identity the queue now gives what plays (nothing when unchanged).
    if (retell) retell();
    if (commands.empty()) return resting;
    // Feeding gets its own thread because a Wait can sleep for up to a minute, and the follower
    // has to keep observing meanwhile. The commands are moved into the task, so they outlive this
    // call.
    threads::spawn_critical("feed", [this, commands = std::move(commands)] {
        auto failure = feed(commands);
        if (!failure || (failure->status == 409 && failure->message == kOvertaken)) return;
        log::line("zov: feeding the player: " + std::to_string(failure->status) + " " + failure->message);
    });
    return false;
}

void PlaybackService::feed_queue(Channel<Nudge>& nudges) {
    bool resting = false;
    for (;;) {
        // At rest it waits for a nudge, however long that takes; otherwise it steps at least about
        // once a second, as the player can move on without any nudge.
        if (resting) nudges.receive();
        else nudges.receive_for(std::chrono::seconds(1));
        if (nudges.closed()) return;
        // Draining before the step folds a burst of nudges into one round, while a nudge sent
        // during the step stays in the channel and wakes the next.
        nudges.drain();
        resting = feed_step();
    }
}

}  // namespace zov
