#pragma once
// The media players on the session bus telling that something may have changed: a
// player's properties (PropertiesChanged of org.mpris.MediaPlayer2.Player on
// /org/mpris/MediaPlayer2) or a player coming or going (NameOwnerChanged of an
// org.mpris.MediaPlayer2.* name). sd-bus on a thread of its own.
//
// Players are other programs and may announce without end: the first announcement is
// told at once, then at most one more per `gather`, told once that interval has passed,
// for everything that came within it. So a burst of any length costs two calls.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel::platform::media {

class PlayerChanges {
public:
    // Listens on the session bus, or on the bus at `address`; `changed` is called on the
    // listener's thread. None, with the reason in `why`, when there is no bus.
    static std::unique_ptr<PlayerChanges> follow(std::function<void()> changed, const std::optional<std::string>& address,
                                                 std::chrono::milliseconds gather, std::string* why);
    // Ends the listener's thread: no call of `changed` runs or follows once it returns.
    ~PlayerChanges();
    PlayerChanges(const PlayerChanges&) = delete;
    PlayerChanges& operator=(const PlayerChanges&) = delete;

    // How many announcements were heard, and how many calls they came to (any thread).
    std::uint64_t heard() const;
    std::uint64_t told() const;
    // Whether the bus daemon has taken both matches: changes from then on are heard. The
    // matches are asked for without waiting, so one made just before may be missed.
    bool listening() const;

    struct Loop;

private:
    explicit PlayerChanges(std::unique_ptr<Loop> loop);
    std::unique_ptr<Loop> loop_;
};

}  // namespace korvel::platform::media
