/*
 * Attaches an identity to a now-playing state by matching it against the play queue and a bounded
 * cache of catalogue lookups. With `ask` set, identified() leaves an empty cache entry and sends
 * the key over the request channel; look_up() receives it, asks the player, fills the entry and
 * calls retell so the state can be told again. identified() takes the cache lock while it holds
 * the queue lock; look_up() has let go of the cache lock before retell runs.
 */
#include "zov/services/now_playing_service.h"

#include "zov/playback/queue/shown.h"
#include "zov/support/log.h"

namespace zov {

namespace json = korvel::json;
using now_playing::State;

State NowPlayingService::state() { return reader ? reader->state() : State{}; }

State NowPlayingService::identified(State state, bool ask) {
    auto q = playback_.queue.lock();
    const identity::QueueView view = queue::shown(*q, state);
    identity::Identity id;
    if (view.song) {
        std::optional<identity::Lookup> lookup;
        {
            auto cache = lookups.lock();
            const LookupKey key{view.song->service, view.song->id};
            // The empty entry marks the song as asked, so later calls find the key and don't send
            // it twice.
            if (ask && !cache->contains(key)) {
                if (cache->size() >= kLookups) cache->clear();
                (*cache)[key] = std::nullopt;
                lookup_requests.send(key);
            }
            if (auto it = cache->find(key); it != cache->end() && it->second) lookup = *it->second;
        }
        id = identity::of(state, view.song, lookup);
    } else {
        id = identity::of(state, std::nullopt, std::nullopt);
        if (view.handing) {
            id.artist.reset();
            id.artist_name.reset();
            id.artist_by_name = false;
            id.compilation.reset();
            id.pending = true;
        }
    }
    state.identity = std::move(id);
    return state;
}

json::Value NowPlayingService::now_playing_json() { return now_playing::to_json(identified(state(), false)); }

json::Value NowPlayingService::heard(json::Value now_playing, const std::optional<std::string>& output_held) {
    if (now_playing.is_object() && output_held) now_playing["output_held"] = *output_held;
    return now_playing;
}

void NowPlayingService::look_up() {
    while (auto key = lookup_requests.receive()) {
        identity::Lookup answer;
        streaming::Outcome<identity::Lookup> asked = queue::Failure{409, "korvel isn't running on the computer"};
        const std::optional<queue::Service> service = key->first == "apple"   ? std::optional(queue::Service::Apple)
                                                      : key->first == "tidal" ? std::optional(queue::Service::Tidal)
                                                                              : std::nullopt;
        if (playback_.player && service) asked = playback_.player->identity(*service, key->second);
        if (auto* refusal = std::get_if<queue::Failure>(&asked))
            log::line("zov: a context EQ lookup failed: " + std::to_string(refusal->status));
        else
            answer = std::get<identity::Lookup>(asked);
        {
            // A refused lookup is stored as a default-made answer, so the song isn't asked again
            // until the map is cleared. The size is checked again because the map may have been
            // cleared and refilled during the lookup.
            auto cache = lookups.lock();
            if (!cache->contains(*key) && cache->size() >= kLookups) cache->clear();
            (*cache)[*key] = answer;
        }
        if (retell) retell();
    }
}

}  // namespace zov
