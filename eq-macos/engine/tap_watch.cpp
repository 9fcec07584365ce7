/*
 * Tells the IO procedure, through a table of tokens, when a slot's tap has really taken over its
 * processes. `watch_engine_taps` fills a landing with the tap ids and a reader, then registers it
 * as the client of a listener on each tap. Each notification makes `description_changed` read the
 * descriptions again and, where they match what placement expects, store that slot's token. A
 * landing goes back to the pool only if no listener was ever added with it.
 */
#include "eq-macos/engine/tap_watch.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "eq-macos/support/log.h"
#include "platform/audio/status_words.h"

namespace korvel::engine {

namespace {

const audio::Address description_address{audio::Selector::tap_description};

// Idle landings, never listened with: the supervisor thread's pool.
std::vector<std::unique_ptr<Landing>>& pool() {
    static std::vector<std::unique_ptr<Landing>> idle;
    return idle;
}

// Called only for a landing that was never listened with, so no notification can store a token
// while the table is cleared.
void reset(Landing& l) {
    {
        std::lock_guard lock(l.mutex);
        l.wanted = Landing::Wanted{};
    }
    for (auto& t : l.tokens) t.store(0);
    l.count.store(0);
}

}  // namespace

std::optional<std::vector<std::uint32_t>> tap_processes(audio::Server& server, audio::ObjectId tap) {
    audio::Value v;
    if (server.get(tap, description_address, v) != audio::status::ok) return std::nullopt;
    // A successful read may still hold another type or an empty reference; both count as
    // unreadable.
    const auto* description = std::get_if<audio::TapDescriptionRef>(&v);
    if (!description || !*description) return std::nullopt;
    return std::vector<std::uint32_t>((*description)->processes.begin(), (*description)->processes.end());
}

audio::Status remove_description_listener(audio::Server& server, audio::ObjectId tap, Landing& landing) {
    return server.remove_listener(tap, description_address, &description_changed, &landing);
}

audio::Status description_changed(audio::ObjectId object, std::uint32_t, const audio::Address*, void* client) {
    auto& l = *static_cast<Landing*>(client);
    l.count.fetch_add(1);
    // Held across the reads below, so placement cannot replace an expectation between its check
    // and the store of its token.
    std::lock_guard lock(l.mutex);
    Landing::Wanted& w = l.wanted;
    // Unused entries of `taps` are 0, so object 0 would otherwise be found among them.
    if (object == 0 || std::find(w.taps.begin(), w.taps.end(), object) == w.taps.end() || !w.reader) return 0;
    if (std::none_of(w.slots.begin(), w.slots.end(), [](const auto& s) { return s.has_value(); })) return 0;
    // For a global tap that excludes processes, its processes are the excluded ones.
    const auto excluded = w.reader(w.taps[0]);
    // The expectations stay in place, so a later notification tries again.
    if (!excluded) return 0;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (!w.slots[i]) continue;
        std::vector<std::uint32_t> expected = w.slots[i]->processes;
        const bool left_out = std::all_of(expected.begin(), expected.end(), [&](std::uint32_t p) {
            return std::find(excluded->begin(), excluded->end(), p) != excluded->end();
        });
        if (!left_out) continue;
        // Entry 0 is the global tap, so slot i has entry i + 1.
        auto captured = w.reader(w.taps[i + 1]);
        if (!captured) continue;
        // Order does not matter but the sets must be equal: with 10 and 11 expected, a tap
        // capturing 11, 10 confirms the slot, and one capturing 10, 11, 12 does not.
        std::sort(captured->begin(), captured->end());
        std::sort(expected.begin(), expected.end());
        if (*captured != expected) continue;
        l.tokens[i].store(w.slots[i]->token);
        // Confirmed once per expectation: later notifications skip this slot until placement fills
        // it again.
        w.slots[i].reset();
    }
    return 0;
}

std::variant<WatchedTaps, Error> watch_engine_taps(audio::Server& server, const std::vector<audio::ObjectId>& taps,
                                                   const TapRemover& remover) {
    // Bounds the copy into the fixed array below.
    if (taps.size() > kWatchedTaps) throw std::logic_error("more taps than an engine watches");
    std::unique_ptr<Landing> made;
    if (!pool().empty()) {
        made = std::move(pool().back());
        pool().pop_back();
    } else {
        made = std::make_unique<Landing>();
    }
    // Stays valid when `made` is moved or released, since the landing itself does not move.
    Landing& l = *made;
    {
        std::lock_guard lock(l.mutex);
        l.wanted.taps = {};
        std::copy(taps.begin(), taps.end(), l.wanted.taps.begin());
        // Holds a reference, so `server` must outlive every notification that can still reach this
        // landing.
        l.wanted.reader = [&server](audio::ObjectId tap) { return tap_processes(server, tap); };
    }
    WatchedTaps out;
    out.landing = &l;
    for (audio::ObjectId tap : taps) {
        const audio::Status st = server.add_listener(tap, description_address, &description_changed, &l);
        if (st != audio::status::ok) {
            // `out.taps` holds only the taps added so far: if the third fails, the first two are
            // removed.
            unwatch_taps(out.taps, l, remover);
            if (!l.listened) {
                reset(l);
                pool().push_back(std::move(made));
            } else {
                static_cast<void>(made.release());  // kept for a late notification
            }
            return Error{"watch a tap", st};
        }
        l.listened = true;
        out.taps.push_back(tap);
    }
    // Never freed once listened with: a notification may still arrive.
    Landing* kept = made.release();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);
#endif
    out.landing = kept;
    return out;
}

void unwatch_taps(const std::vector<std::uint32_t>& taps, Landing& landing, const TapRemover& remover) {
    std::size_t failed = 0;
    audio::Status first = audio::status::ok;
    for (std::uint32_t tap : taps) {
        const audio::Status st = remover(tap, landing);
        // One failure does not stop the rest from being removed; the first failing status is the
        // one logged.
        if (st == audio::status::ok) continue;
        if (failed++ == 0) first = st;
    }
    if (failed)
        log::plain("korvel apps: " + std::to_string(failed) +
                   " tap listener(s) not removed: " + audio::status_words(first));
}

}  // namespace korvel::engine
