/*
 * Listens for two kinds of bus signal and folds bursts of them into few calls of `changed`.
 * `follow` sets up the bus, the timer and the matches on the caller's thread, then starts the
 * loop's thread, which from then on runs the callbacks. `announced` either tells at once or,
 * within a running interval, only marks that something was missed; `gathered` ends the interval
 * and tells once for what was missed. The counters are atomic because other threads read them.
 */
#include "platform/media/player_changes.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <time.h>

#include <cstring>

#include "platform/notify/bus_loop.h"

namespace korvel::platform::media {

namespace {

// The bus itself resolves "sender" to its own name, so nobody else's NameOwnerChanged counts.
constexpr const char* kPlayerProperties =
    "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "path='/org/mpris/MediaPlayer2',arg0='org.mpris.MediaPlayer2.Player'";
constexpr const char* kPlayersComeAndGo =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "path='/org/freedesktop/DBus',arg0namespace='org.mpris.MediaPlayer2'";

std::string changesReason(int r) { return std::strerror(r < 0 ? -r : r); }

}  // namespace

struct PlayerChanges::Loop {
    std::function<void()> changed;
    std::uint64_t gather_us = 0;
    notify::BusThread thread{1};
    sd_event_source* timer = nullptr;  // floating: the event loop owns it
    // The loop's thread alone: whether an interval runs, and whether anything came in it.
    bool gathering = false;
    bool missed = false;
    std::atomic<std::uint64_t> heard{0};
    std::atomic<std::uint64_t> told{0};
    std::atomic<int> matched{0};  // matches the bus daemon has taken

    // Stops the thread before any member goes: the members declared after `thread` are destroyed
    // before it, and the callbacks use them.
    ~Loop() { thread.stop(); }

    // Each telling opens a new interval, also one made by the timer. With a gather of 100 ms,
    // signals at 0, 30 and 60 are told at 0 and 100, and one at 150 waits until 200. If the timer
    // can't be set, `gathering` stays false, so the next signal is told directly instead of
    // waiting for a timer that never fires.
    void tell() {
        ++told;
        changed();
        gathering = sd_event_source_set_time_relative(timer, gather_us) >= 0 &&
                    sd_event_source_set_enabled(timer, SD_EVENT_ONESHOT) >= 0;
    }

    static int announced(sd_bus_message*, void* self, sd_bus_error*) {
        auto* loop = static_cast<Loop*>(self);
        ++loop->heard;
        if (loop->gathering)
            loop->missed = true;
        else
            loop->tell();
        return 0;
    }

    static int answered(sd_bus_message* reply, void* self, sd_bus_error*) {
        // A refused match isn't counted, so `listening` then stays false.
        if (!sd_bus_message_is_method_error(reply, nullptr)) ++static_cast<Loop*>(self)->matched;
        return 0;
    }

    static int gathered(sd_event_source*, std::uint64_t, void* self) {
        auto* loop = static_cast<Loop*>(self);
        loop->gathering = false;
        if (loop->missed) {
            loop->missed = false;
            loop->tell();
        }
        return 0;
    }
};

std::unique_ptr<PlayerChanges> PlayerChanges::follow(std::function<void()> changed, const std::optional<std::string>& address,
                                                     std::chrono::milliseconds gather, std::string* why) {
    // On the heap because sd-bus and sd-event keep its address as callback data, which must stay
    // valid when ownership moves into the PlayerChanges.
    auto loop = std::make_unique<Loop>();
    loop->changed = std::move(changed);
    loop->gather_us = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(gather).count());
    auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return nullptr;
    };
    if (auto failed = loop->thread.open(address, false)) return fail(*failed);
    sd_bus* bus = loop->thread.bus();
    if (int r = sd_event_add_time_relative(loop->thread.event(), &loop->timer, CLOCK_MONOTONIC, loop->gather_us, 0,
                                           Loop::gathered, loop.get());
        r < 0)
        return fail("no timer: " + changesReason(r));
    // A new timer starts out enabled; it stays off until `tell` opens an interval.
    sd_event_source_set_enabled(loop->timer, SD_EVENT_OFF);
    sd_event_source_set_floating(loop->timer, 1);
    for (const char* rule : {kPlayerProperties, kPlayersComeAndGo})
        if (int r = notify::addMatch(bus, nullptr, rule, Loop::announced, Loop::answered, loop.get()); r < 0)
            return fail("no signal match: " + changesReason(r));
    // Last, since from here on the loop's thread uses the bus, the timer and the flags without a
    // lock.
    loop->thread.start();
    return std::unique_ptr<PlayerChanges>(new PlayerChanges(std::move(loop)));
}

PlayerChanges::PlayerChanges(std::unique_ptr<Loop> loop) : loop_(std::move(loop)) {}

// Defined here, where Loop is complete. It joins the loop's thread, so it must not run from within
// `changed`.
PlayerChanges::~PlayerChanges() = default;

std::uint64_t PlayerChanges::heard() const { return loop_->heard; }
std::uint64_t PlayerChanges::told() const { return loop_->told; }
// The number of rules `follow` adds; a further rule needs this raised with it.
bool PlayerChanges::listening() const { return loop_->matched == 2; }

}  // namespace korvel::platform::media
