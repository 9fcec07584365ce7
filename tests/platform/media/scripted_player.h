#pragma once
// A media player scripted inside the test, served over MPRIS on a private bus with
// sd-bus on a thread of its own: it opens any address it is given (OpenUri) and plays
// it, and, when asked for, keeps a track list (the optional TrackList interface) that
// takes new tracks after a given one (AddTrack) or holds still (CanEditTracks false).
// It may also stand for a browser: no addresses opened over the bus, a bus name of its
// own, and pages "loaded" by the test (`show`), the way a web player's tab appears.
// The metadata it publishes is that of a real browser's player: Chromium's keys (no
// address: mpris:artUrl, mpris:length, mpris:trackid, xesam:album, xesam:artist,
// xesam:title) or Firefox's (the same with xesam:url), or a plain player's. One may also
// hang: own its name and never answer a call.
// What it holds is read back directly, not through the code under test.

#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "tests/platform/media/private_player.h"

struct sd_bus;
struct sd_bus_slot;

namespace korvel::testing {

class ScriptedPlayer {
public:
    struct Options {
        bool trackList = true;  // HasTrackList
        bool editable = true;   // CanEditTracks
        // Tracks the list holds before anything is opened, the first playing.
        std::vector<std::string> holding;
        std::string name = "scripted";          // its bus name's last part
        std::string desktopEntry = "scripted";
        bool opensAddresses = true;             // SupportedUriSchemes http(s) and OpenUri; else none
        std::optional<std::string> joins;       // another player's bus to serve on, else one of its own
        bool answers = true;                    // false: owns its name and never answers
        bool pauses = true;                     // false: refuses Pause with an error
    };
    // A browser's player of that bus name's last part ("chromium.instance7"): no track list,
    // no addresses opened over the bus, Chromium's desktop entry.
    static Options browserOptions(std::string name) {
        Options options;
        options.trackList = false;
        options.opensAddresses = false;
        options.name = std::move(name);
        options.desktopEntry = "chromium";
        return options;
    }
    // The metadata keys it publishes: a plain player's (mpris:trackid, xesam:url,
    // xesam:title, xesam:artist), Chromium's (no xesam:url) or Firefox's.
    enum class Keys { plain, chromium, firefox };
    void publish(Keys keys);
    // From now on it answers nothing, its name still its own.
    void hang();
    // Null when the bus or the player doesn't come up.
    static std::unique_ptr<ScriptedPlayer> start(Options options);
    ~ScriptedPlayer();

    const std::string& bus_address() const { return bus_ ? bus_->address() : *state_.options.joins; }
    // A page of the browser shows `url` and its player plays it ("Playing") or waits
    // for a press of play ("Paused").
    // Its title and artist are the page's song's, when given.
    void show(const std::string& url, const std::string& status = "Playing", const std::string& title = "",
              const std::string& artist = "", std::int64_t lengthUs = 0, const std::string& album = "");
    // The status alone changes, as a player's own buttons change it.
    void setStatus(const std::string& status);
    std::optional<std::string> status();
    struct Track;
    // The track it shows, whatever it does with it.
    std::optional<Track> shown();
    // The addresses in the list, in order, and the one that plays.
    std::vector<std::string> tracks();
    std::optional<std::string> playing();
    // The methods called on it, in order ("OpenUri", "Play", "AddTrack", ...).
    std::vector<std::string> calls();

    struct Track {
        std::string id;
        std::string url;
        std::string title;  // empty: the address's last part
        std::string artist;
        std::int64_t lengthUs = 0;  // none when 0
        std::string album;
    };
    struct State {
        Options options;
        Keys keys = Keys::plain;
        std::vector<Track> tracks;
        std::size_t current = 0;  // index into tracks, when not empty
        std::string status = "Stopped";
        std::vector<std::string> calls;
        int made = 0;
        bool changed = false;  // what it shows changed: told on the bus by the serving thread
        std::mutex lock;
        std::string add(const std::string& url);
    };

private:
    ScriptedPlayer() = default;
    void serve();
    std::unique_ptr<PrivateBus> bus_;
    State state_;
    sd_bus* conn_ = nullptr;
    std::vector<sd_bus_slot*> slots_;
    std::thread thread_;
    bool stop_ = false;  // under state_.lock
};

}  // namespace korvel::testing
