#pragma once
// A real media player for tests: a private D-Bus session bus started with dbus-daemon,
// and mpv with its MPRIS plugin playing test files on it to a null audio output. The
// player is asked about its state over the bus with dbus-send, independently of what
// is under test.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::testing {

// A private D-Bus session bus alone (dbus-daemon), for a player a test serves itself.
class PrivateBus {
public:
    // Null when dbus-daemon doesn't come up.
    static std::unique_ptr<PrivateBus> start();
    ~PrivateBus();
    // "unix:path=..." of the bus.
    const std::string& address() const { return address_; }
    // The dbus-daemon's process, for a test that stops it.
    pid_t pid() const { return pid_; }

private:
    PrivateBus() = default;
    std::filesystem::path folder_;
    std::string address_;
    pid_t pid_ = -1;
};

class PrivatePlayer {
public:
    // Why such a player can't be had here (a program missing), or none.
    static std::optional<std::string> missing();
    // Starts the bus and mpv playing `files` in order through `audio_output` (mpv's
    // --ao: "null" plays to nothing, "pipewire" to the session's server); null when
    // either doesn't come up.
    static std::unique_ptr<PrivatePlayer> start(const std::vector<std::filesystem::path>& files,
                                                const std::string& audio_output = "null");
    ~PrivatePlayer();

    // "unix:path=..." of the private bus.
    const std::string& bus_address() const { return address_; }
    // A property of the player's MPRIS Player interface as dbus-send prints it.
    std::optional<std::string> property(const std::string& name) const;
    // The player's "PlaybackStatus": "Playing", "Paused" or "Stopped".
    std::optional<std::string> playback_status() const;
    // Calls a method of the player's MPRIS Player interface that takes no arguments
    // ("Pause", "Stop", a word of letters); whether the player answered. mpv stopped ends,
    // as at the end of its last file.
    bool press(const std::string& method) const;

    // A mono 16-bit FLAC file of silence at `rate_hz` with those tags.
    static void write_track(const std::filesystem::path& path, const std::string& title, const std::string& artist,
                            const std::string& album, double seconds, int rate_hz = 8000);
    // The bytes of such a file, for a stand-in web service to serve.
    static std::string track_bytes(const std::filesystem::path& path);

private:
    PrivatePlayer() = default;
    // What dbus-send prints for a call ("interface.Method args...") on the player's
    // MPRIS object; none when it fails.
    std::optional<std::string> mpris(const std::string& call) const;
    std::unique_ptr<PrivateBus> bus_;
    std::filesystem::path folder_;  // the player's home
    std::string address_;
    pid_t player_pid_ = -1;
};

}  // namespace korvel::testing
