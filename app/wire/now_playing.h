#pragma once
// What plays on the computer (the "now_playing" event, GET /now-playing), the phone
// queue's two playback switches (GET /streaming, POST /streaming/settings, the
// "streaming" event) and the streaming plugin's presence in the plugin map.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"
#include "app/wire/context.h"
#include "app/wire/presence.h"

namespace korvel::app {

struct NowPlayingFormat {
    std::optional<std::string> app;      // the playing application as the daemon identifies it
    std::optional<std::string> appName;  // its display name
    std::optional<std::int64_t> sampleRate;  // Hz
    std::optional<std::int64_t> bitDepth;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<ContextIdentity> identity;
    std::optional<bool> playing;
    bool operator==(const NowPlayingFormat&) const = default;
};

// What plays, as the phones' player reads it (GET /now-playing): whether it plays, the
// application the desktop reports as playing, the track, and the other applications
// heard playing at the same time.
struct NowPlaying {
    struct Other {
        std::optional<std::string> app;
        bool operator==(const Other&) const = default;
    };
    bool playing = false;
    std::optional<std::string> app;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<double> duration;  // seconds
    std::optional<double> elapsed;   // seconds
    std::optional<std::string> timestamp;
    std::optional<std::vector<Other>> others;
    bool operator==(const NowPlaying&) const = default;
};

struct PlaybackSettings {
    bool protectPlaying = false;
    bool autoplay = false;  // the music application may play on when the queue ends
    bool operator==(const PlaybackSettings&) const = default;
};

// Carries exactly the switches it changes.
struct PlaybackSettingsRequest {
    std::optional<bool> protectPlaying;
    std::optional<bool> autoplay;
    bool operator==(const PlaybackSettingsRequest&) const = default;
};

struct StreamingPlayback {
    PlaybackSettings settings;
    bool operator==(const StreamingPlayback&) const = default;
};

struct StreamingSettings {
    bool operator==(const StreamingSettings&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

KORVEL_APP_KEYS(NowPlayingFormat,
    key("app", &T::app), key("app_name", &T::appName), key("sample_rate", &T::sampleRate),
    key("bit_depth", &T::bitDepth), key("title", &T::title), key("artist", &T::artist), key("album", &T::album),
    key("identity", &T::identity), key("playing", &T::playing));
KORVEL_APP_KEYS(NowPlaying::Other, key("app", &T::app));
KORVEL_APP_KEYS(NowPlaying,
    key("playing", &T::playing), key("app", &T::app), key("title", &T::title), key("artist", &T::artist),
    key("duration", &T::duration), key("elapsed", &T::elapsed), key("timestamp", &T::timestamp),
    key("others", &T::others));
KORVEL_APP_KEYS(PlaybackSettings, key("protect_playing", &T::protectPlaying), key("autoplay", &T::autoplay));
KORVEL_APP_KEYS(PlaybackSettingsRequest, key("protect_playing", &T::protectPlaying), key("autoplay", &T::autoplay));
KORVEL_APP_KEYS(StreamingPlayback, key("settings", &T::settings));
template <>
struct Coding<StreamingSettings> : wire::PresenceCoding<StreamingSettings> {};

// Their readers and writers are compiled once, in now_playing.cpp.
extern template struct RecordCoding<NowPlayingFormat>;
extern template struct RecordCoding<NowPlaying::Other>;
extern template struct RecordCoding<NowPlaying>;
extern template struct RecordCoding<PlaybackSettings>;
extern template struct RecordCoding<PlaybackSettingsRequest>;
extern template struct RecordCoding<StreamingPlayback>;

}  // namespace korvel::app::json
