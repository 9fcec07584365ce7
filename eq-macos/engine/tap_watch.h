#pragma once
// The tap watch: listeners on an engine's process taps that tell the IO procedure
// when a per-app slot may take an application's sound over. A slot is confirmed only
// when the global tap already leaves the application's processes out and the slot's
// own tap captures exactly them; the IO procedure reads the confirmed arming tokens
// from the landing's table without a lock.
//
// Threads: `watch_engine_taps` and `unwatch_taps` run on the supervisor thread (the
// only thread that builds engines; it owns the pool of idle landings);
// `description_changed` runs on the audio server's notification thread and takes only
// the landing's `wanted` lock; placement sets expectations under the same lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "eq-macos/io/shared.h"
#include "eq-macos/support/error.h"
#include "platform/audio/server.h"

namespace korvel::engine {

inline constexpr std::size_t kWatchedTaps = 1 + kSlots;  // the global tap, then the slots'

// One engine's tap watch. A landing with which a listener was ever registered is
// never freed nor reused: a notification queued before its listener went may still
// arrive.
struct Landing {
    // Per slot, the arming token last confirmed (0 until one is): the IO procedure's
    // table. Each entry is written as one 32-bit store.
    std::array<std::atomic<std::uint32_t>, kSlots> tokens{};
    struct Expected {
        std::vector<std::uint32_t> processes;
        std::uint32_t token = 0;
    };
    struct Wanted {
        std::array<std::optional<Expected>, kSlots> slots;  // filled by placement
        // Reads the processes of a tap's description.
        std::function<std::optional<std::vector<std::uint32_t>>(audio::ObjectId)> reader;
        std::array<std::uint32_t, kWatchedTaps> taps{};  // 0 where there is none
    };
    std::mutex mutex;  // guards `wanted`
    Wanted wanted;
    bool listened = false;  // supervisor thread
    std::atomic<std::uint64_t> count{0};
};

// Removes `description_changed` from one tap; answers the status.
using TapRemover = std::function<audio::Status(audio::ObjectId tap, Landing& landing)>;

// The processes of a tap's description, in its order; none when it cannot be read.
std::optional<std::vector<std::uint32_t>> tap_processes(audio::Server& server, audio::ObjectId tap);
// Removes the description listener of `tap` registered with `landing`.
audio::Status remove_description_listener(audio::Server& server, audio::ObjectId tap, Landing& landing);
// Notification thread: a tap's description changed.
audio::Status description_changed(audio::ObjectId object, std::uint32_t count, const audio::Address* addresses,
                                  void* client);

struct WatchedTaps {
    Landing* landing = nullptr;
    std::vector<std::uint32_t> taps;  // the taps now listened to
};
// Listens to the descriptions of `taps` (at most 9: the global tap, then the slots'
// taps); on a failure removes what was added with `remover` and answers
// {"watch a tap", status}. More than 9 taps is a programming error.
std::variant<WatchedTaps, Error> watch_engine_taps(audio::Server& server, const std::vector<audio::ObjectId>& taps,
                                                   const TapRemover& remover);
// Removes the listeners of `taps`; writes one line for those not removed.
void unwatch_taps(const std::vector<std::uint32_t>& taps, Landing& landing, const TapRemover& remover);

}  // namespace korvel::engine
