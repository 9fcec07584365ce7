#pragma once
// The now-playing service: the reader of what plays (the system's media session), the
// identity attached to every now-playing state from the play queue and the catalogue
// lookups of queued songs, and the "identity" thread that answers those lookups. The
// per-track overlay and the telling of plugins stay with the daemon, which joins the
// plugins, the store and this service.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "zov/now_playing/identity.h"
#include "zov/now_playing/now_playing.h"
#include "zov/now_playing/state.h"
#include "zov/services/playback_service.h"
#include "zov/support/channel.h"
#include "zov/support/poison_lock.h"

namespace zov {

class NowPlayingService {
public:
    explicit NowPlayingService(PlaybackService& playback) : playback_(playback) {}
    NowPlayingService(const NowPlayingService&) = delete;
    NowPlayingService& operator=(const NowPlayingService&) = delete;

    // The reader of what plays: made at start-up, before publication; none in tests
    // that do without it.
    std::shared_ptr<now_playing::NowPlaying> reader;
    // Tells the plugins what plays again once a lookup was answered; set once by the
    // daemon, which owns the plugins' now-playing tells.
    std::function<void()> retell;

    // The catalogue lookups of queued songs by (service, song id); an absent value was
    // asked and not answered yet. At most `kLookups` keys.
    using LookupKey = std::pair<std::string, std::string>;
    PoisonLock<std::map<LookupKey, std::optional<identity::Lookup>>> lookups;
    static constexpr std::size_t kLookups = 1000;
    // Songs to look up, for the "identity" thread.
    Channel<LookupKey> lookup_requests;

    // What the reader shows now; nothing plays without a reader.
    now_playing::State state();
    // A copy of the state with the identity computed now; `ask` queues a missing lookup.
    now_playing::State identified(now_playing::State state, bool ask);
    // The current state, identified without lookups, as JSON: GET /now-playing and the
    // opening "now_playing" frame.
    korvel::json::Value now_playing_json();
    // The same with "output_held", the status's sentence, while a program holds the
    // output for itself: what plays beside it is not heard there. GET /now-playing and
    // every "now_playing" frame show this.
    static korvel::json::Value heard(korvel::json::Value now_playing, const std::optional<std::string>& output_held);
    // The "identity" thread's body: answers lookups until the channel closes.
    void look_up();

    // --- the selection hold (services/selection_hold.cpp): what was playing when the
    //     user last chose a preset by hand, for the per-track overlays to tell a choice
    //     made for this track from an older one ---
    // The held state (none before the first such choice) and the hold's generation: one
    // more for every hold, and for every hold a failed save puts back.
    struct SelectionHold {
        std::uint64_t count = 0;
        std::optional<now_playing::State> held;
    };
    PoisonLock<SelectionHold> selection_hold;
    // Before a selection made by hand: one more hold, and what plays now becomes the
    // held state. The state held before and the new generation.
    std::pair<std::optional<now_playing::State>, std::uint64_t> hold_selection();
    // Puts back the state a hold replaced, unless another hold came in since.
    void undo_hold(std::pair<std::optional<now_playing::State>, std::uint64_t> hold);

private:
    PlaybackService& playback_;
};

}  // namespace zov
