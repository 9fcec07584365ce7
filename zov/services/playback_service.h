#pragma once
// The playback service: the play queue and its history, the player bridge to the
// application's player, the feeder that carries the queue's commands out, the hush
// ahead of the next track and the pause for a rate switch. The bodies are in
// services/playback_*.cpp (feeding, pausing, saving, phones' music) and routes/streaming.cpp.
//
// Lock order: the queue before `playing_sent` and `player_states`; the queue is never
// held while the store lock is taken, while the player is asked or while the feeder
// sleeps.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/json.h"
#include "zov/http/hub.h"
#include "zov/http/reply.h"
#include "zov/http/request.h"
#include "zov/now_playing/state.h"
#include "zov/playback/hush.h"
#include "zov/playback/paused.h"
#include "zov/playback/queue/queue.h"
#include "zov/playback/streaming/pictures.h"
#include "zov/playback/streaming/player.h"
#include "zov/services/engine_service.h"
#include "zov/services/store_service.h"
#include "zov/support/channel.h"
#include "zov/support/poison_lock.h"

namespace zov {

// A player's refusal as a route answers it.
inline StatusText as_status(const queue::Failure& failure) { return StatusText{failure.status, failure.message}; }
// The answer to a phone that was unpaired while its request waited.
inline constexpr const char* kUnpairedPhone =
    "this phone isn't paired: enter the code from Settings > Remote on the computer";

class PlaybackService {
public:
    PlaybackService(StoreService& store, EngineService& engine, Hub& hub) : store_(store), engine_(engine), hub_(hub) {}
    PlaybackService(const PlaybackService&) = delete;
    PlaybackService& operator=(const PlaybackService&) = delete;

    // Tells the plugins the identity the queue now gives what plays (nothing when it is
    // unchanged); set once by the daemon, which owns the plugins' now-playing tells.
    std::function<void()> retell;

    // The one play queue with its history. Never held while the store lock is taken,
    // while the player is asked or while the feeder sleeps.
    PoisonLock<queue::Queue> queue;
    // The JSON last published as the "playing" event; null until the first. Taken
    // after the queue lock.
    PoisonLock<korvel::json::Value> playing_sent{korvel::json::Value(nullptr)};
    // Each service's last reported player state and when it arrived. After the queue.
    PoisonLock<std::map<queue::Service, std::pair<queue::PlayerState, std::chrono::steady_clock::time_point>>>
        player_states;
    // The name each service's player goes by on this computer, as the bridge last said
    // (on Linux the song plays in a desktop player, not the service's own app). After
    // the queue.
    PoisonLock<std::map<queue::Service, std::string>> player_apps;
    // The bus name of each service's player, as the bridge last said, so that a phone's
    // media commands reach the player the service's songs play in. After the queue.
    PoisonLock<std::map<queue::Service, std::string>> player_buses;
    // Wake the "save-queue" and "feed-queue" threads.
    Channel<Nudge> save_nudge;
    Channel<Nudge> feed_nudge;
    // The title (and when) of the player's own track the feeder last paused at the
    // queue's end with Autoplay off. Never taken with the queue lock.
    PoisonLock<std::optional<std::pair<std::optional<std::string>, std::chrono::steady_clock::time_point>>>
        autoplay_paused;
    // The hush held for the next track. Never held together with the engine handle.
    PoisonLock<std::optional<hush::Hushed>> hushed;
    // The player paused for a rate switch; engine control plays it again or finishes it.
    PoisonLock<std::optional<pause::Paused>> paused;
    // The bridge to the application's player. Made at start-up, before publication.
    std::unique_ptr<streaming::Player> player;
    // The pictures of what the player's answers list, for the phone page.
    streaming::Pictures pictures;
    // What plays now, and the media commands to its player: set by the now-playing
    // reader at start-up; without one nothing is known to play and commands fail.
    std::function<now_playing::State()> now_playing_state;
    // A command goes to the player of that bus name, or without one to the adapter's choice.
    std::function<std::optional<std::string>(const std::string& command, const std::optional<std::string>& player)>
        media_command;
    // Tells the now-playing reader the player a song is followed in (`followed_player()`),
    // so that what plays names it first.
    std::function<void(const std::optional<std::string>& player)> follow_player;
    // "player-request" threads admitted and not yet answered; at most `kMaxPlayerWaiting`.
    std::atomic<std::uint64_t> player_waiting{0};
    static constexpr std::uint64_t kMaxPlayerWaiting = 8;

    // A copy of what plays now.
    now_playing::State playing_state();
    // The same, with a player the bridge named for a service given that service's app
    // name, as the queue knows its players.
    now_playing::State shown_state();
    // What the queue plays, as the "playing" event and GET /playing give it.
    korvel::json::Value playing_json();
    // Serves a streaming request that waits on the player on a "player-request" thread,
    // or answers 503 when eight wait already. The request loop.
    void ask_player(request::Request request, std::string path, std::string query, std::optional<std::string> caller);
    // POST /streaming/queue and POST /streaming/play, on a "player-request" thread.
    Routed edit_queue(std::string_view body, const std::optional<std::string>& caller);
    Routed play(std::string_view body, const std::optional<std::string>& caller);
    // The phone music routes, on a "player-request" thread: a phone's sign-ins, browse
    // pages and sign-in steps, relayed to the player. `host` is the Host header and
    // `secure` whether the request came over the phone's HTTPS listener.
    korvel::json::Value streaming_me(const std::optional<std::string>& caller);
    Routed browse(const std::map<std::string, std::string>& query, const std::optional<std::string>& caller);
    Routed login(std::string_view body, const std::optional<std::string>& caller, const std::string* host, bool secure);
    Routed finish_login(std::string_view body, const std::optional<std::string>& caller);
    // Whether a phone may browse the computer's own library: a paired member, or any paired
    // phone when guests may browse it.
    bool mac_library(const std::string& phone);
    // Applies an edit under the queue lock: the commands and the version it left.
    std::variant<std::pair<queue::Commands, std::uint64_t>, queue::Failure> apply_edit(const queue::Edit& edit);
    // Carries out the player commands in order; the first failure of a `Set` ends them.
    std::optional<queue::Failure> feed(const queue::Commands& commands);
    // Announces a change of the queue; the caller holds the queue lock.
    void queue_changed(queue::Queue& q);
    // Publishes "playing" when it differs from the last; the caller holds the queue lock.
    void playing_changed(const queue::Queue& q, const now_playing::State& state);
    // One step of the "feed-queue" thread: the queue follows what plays. Whether the
    // queue is at rest after it.
    bool feed_step();
    // The body of the "feed-queue" thread: a step on every nudge of `nudges`, and at
    // least once a second unless the queue is at rest; returns once the channel closes.
    void feed_queue(Channel<Nudge>& nudges);
    // The body of the "save-queue" thread: on a nudge of `nudges`, the nudges queued
    // since are taken, the queue saved, and the next save waits 1 s; returns once the
    // channel closes.
    void save_queues(Channel<Nudge>& nudges);
    // Writes the queue and history into the state file when they changed.
    void save_queue();
    // POST /streaming/settings's store write: the given switches, without a plan.
    std::optional<StatusText> persist(std::optional<bool> protect_playing, std::optional<bool> autoplay);
    // The player information with the playback settings.
    korvel::json::Value streaming_info();
    // Hushes the output for up to 4 s ahead of the next track, and records why.
    void hush(hush::For why, const now_playing::State& state, const std::string& reason);
    // Pauses the player just before the engine sets a new sample rate, so that the track
    // can play again once the output is steady. The thread that switches the rate.
    void pause(const pause::Switch& change);
    // The player a streaming song plays in, while the bridge follows it and its service
    // plays or is paused; none otherwise.
    std::optional<std::string> followed_player();
    // The player a command about the song reaches: the followed one, else the one now
    // playing names; never merely the first player that plays.
    std::optional<std::string> command_player();
    // Sends a media command to `player`, by default `command_player()`: none, or why it
    // failed.
    std::optional<std::string> send_media(const std::string& command);
    std::optional<std::string> send_media(const std::string& command, const std::optional<std::string>& player);
    // Pauses another application that plays before the player is asked to play
    // `service`; `pause` names the service the set pauses itself.
    void pause_others(queue::Service service, std::optional<queue::Service> pause);
    // The phone is no longer paired (a guest whose time ran out included).
    bool phone_unpaired(const std::optional<std::string>& caller);

private:
    StoreService& store_;
    EngineService& engine_;
    Hub& hub_;
};

}  // namespace zov
