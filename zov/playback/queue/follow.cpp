// How the queue follows what the computer's player shows.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "zov/playback/queue/matching.h"
#include "zov/playback/queue/queue.h"

namespace zov::queue {

namespace {

// While TIDAL changes tracks it may show one song's title with the other's artist.
constexpr double kMixedWait = 4.0;
// How long after a switch the player may take to show the new entry playing.
constexpr double kLoadingWait = 20.0;
// Seconds left in the current entry at which the next one of the same service is handed to the
// player.
constexpr double kHandOnAt = 15.0;
constexpr double kCrossServiceAt = 1.0;
constexpr double kEndWaitAt = 2.0;
// With this many seconds or fewer left when last seen playing, an entry counts as having ended.
constexpr double kEndSeenAt = 3.0;
// Seconds a song from outside the queue must be heard before it becomes a play.
constexpr double kCountsAfter = 2.0;

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

bool shows_something(const now_playing::State& s) { return s.available && (has_text(s.title) || has_text(s.artist)); }

}  // namespace

// Apple's own report goes before the entry's duration, elsewhere the entry's goes first; each
// falls back on the other. A Tidal entry of 200 s reported as 203 s counts as 200.
std::optional<double> Queue::track_duration(const Entry& cur, const now_playing::State& state) const {
    if (cur.item.service == Service::Apple) return state.duration ? state.duration : cur.item.duration;
    return cur.item.duration ? cur.item.duration : state.duration;
}

std::vector<Entry> Queue::then() const {
    const Entry* nxt = next_entry();
    if (nxt == nullptr) return {};
    return then_after(waiting_start(), nxt->item.service);
}

// Skips uids already given, so handing the same entries on again does not lengthen the list.
void Queue::give(const std::vector<Entry>& entries) {
    for (const auto& e : entries) {
        const bool there = std::any_of(feed.given.begin(), feed.given.end(), [&](const Entry& g) { return g.uid == e.uid; });
        if (!there) feed.given.push_back(e);
    }
}

// Moves on one entry, at most to just past the last, and starts a new feed. Only Tidal entries
// that are not behind the new cursor stay given: with A, B, C, the cursor on A and B and C given,
// both stay as B becomes current.
void Queue::advance() {
    cursor = cursor ? std::min(*cursor + 1, items.size()) : 0;
    std::vector<Entry> kept;
    for (const auto& g : feed.given) {
        if (g.item.service != Service::Tidal) continue;
        bool behind = false;
        for (std::size_t i = 0; i < *cursor && i < items.size(); ++i) behind = behind || items[i].uid == g.uid;
        if (!behind) kept.push_back(g);
    }
    feed = Feed{};
    feed.given = std::move(kept);
    trim();
    ++version;
}

// Moves the running play to the front of the history, dated by its start rather than its end.
// Without a running play nothing happens, so callers need not check.
void Queue::end_play(double now) {
    if (!play) return;
    PlayRecord record = std::move(*play);
    play.reset();
    Played row;
    row.service = record.item.service;
    if (!record.item.id.empty()) row.id = record.item.id;
    row.title = record.item.title;
    row.artist = record.item.artist;
    row.album = record.item.album;
    row.artwork = record.item.artwork;
    row.duration = record.item.duration;
    row.played_at = record.started_at;
    history.items.insert(history.items.begin(), std::move(row));
    history.prune(now);
    ++history.version;
}

// Stops the queue's following, not the player: no command is returned. `follow_current` is skipped
// from then on, and `follow_outside` may pick up what plays.
Commands Queue::pause() {
    paused = true;
    feed = Feed{};
    ++version;
    return {};
}

bool Queue::unfed(std::uint64_t uid) {
    const Entry* cur = current();
    // The uid check ignores a message about an entry that is no longer current.
    if (cur == nullptr || paused || cur->uid != uid) return false;
    pause();
    return true;
}

// Starts the play record of the current entry, once per feed; later reports of the same song
// return at the flag.
void Queue::count(const now_playing::State& state, double now) {
    if (feed.counted) return;
    feed.counted = true;
    const Entry* cur = current();
    if (cur == nullptr) return;
    const Entry entry = *cur;
    end_play(now);
    // Milliseconds, yet at least one above the last number, so the numbers rise even if the clock
    // goes back: after 5000, a time of 4.2 s gives 5001.
    occurrence = std::max(occurrence + 1, whole(now * 1000.0));
    play = PlayRecord{entry.uid, entry.item, occurrence, whole(now), position(state, now)};
}

// Names the service whose player is at the end of the last entry with Autoplay off. At 197.5 s of
// 200 s it answers, at 196 s it does not; a player that fell silent is judged by the time left
// when last seen playing.
std::optional<Service> Queue::stops(const now_playing::State& state, double now) const {
    const Entry* cur = current();
    if (cur == nullptr || !autoplay_off || paused || next_entry() != nullptr || !shows(cur->item.service, state))
        return std::nullopt;
    if (feed.remaining && *feed.remaining <= kEndSeenAt && !state.playing) return cur->item.service;
    if (plays(cur->item, state) && state.playing) {
        auto duration = track_duration(*cur, state);
        if (!duration) return std::nullopt;
        if (*duration - position(state, now) <= kEndSeenAt) return cur->item.service;
    }
    return std::nullopt;
}

// The order matters: a mixed report must reach none of the followers, the old play gets its last
// position before `count` replaces it, and `follow_outside` comes last because it depends on the
// pause or play just set.
Commands Queue::observe(const now_playing::State& s, std::optional<PlayerState> player, double now) {
    Commands result;
    if (waits_on_mixed(s, now)) return result;
    follow_play(s, now);
    if (current() != nullptr && !paused && s.available) follow_current(s, player, now, result);
    follow_outside(s, now);
    return result;
}

bool Queue::waits_on_mixed(const now_playing::State& s, double now) {
    const Entry* cur = current();
    const Entry* nxt = next_entry();
    const bool applies = cur != nullptr && nxt != nullptr && !paused && nxt->item.service == Service::Tidal &&
                         s.app && *s.app == "com.tidal.desktop" && mixed(s.title, cur->item.title, nxt->item.title) &&
                         mixed(s.artist, cur->item.artist, nxt->item.artist) && !plays(cur->item, s) &&
                         !plays(nxt->item, s);
    if (!applies) {
        feed.mixed_since.reset();
        return false;
    }
    // Keeps the time of the first mixed report, so the wait cannot extend itself: first seen at
    // 100, reports are held back until 104 and then followed as they are, until one that is not
    // mixed clears the time.
    if (!feed.mixed_since) feed.mixed_since = now;
    return now - *feed.mixed_since < kMixedWait;
}

void Queue::follow_play(const now_playing::State& s, double now) {
    if (!play) return;
    if (plays(play->item, s)) {
        play->position = position(s, now);
    } else if (shows_something(s)) {
        // A play from outside the queue outlasts another song in the same player; `follow_outside`
        // ends it once the new song has been heard long enough.
        const bool outside_stays = !play->uid && shows(play->item.service, s);
        if (!outside_stays) end_play(now);
    }
}

void Queue::follow_current(const now_playing::State& s, std::optional<PlayerState> player, double now,
                           Commands& result) {
    // Copies, since `advance` changes the queue while the old entry's service is still needed
    // afterwards.
    const Entry cur = *current();
    const Entry* nxt_ptr = next_entry();
    const std::optional<Entry> nxt = nxt_ptr ? std::optional(*nxt_ptr) : std::nullopt;
    const bool shown = plays(cur.item, s);
    // While a switch loads, reports are ignored unless they show the new entry playing; otherwise
    // the old song, still showing, could pause the queue.
    if (feed.since && !(shown && s.playing) && now - *feed.since < kLoadingWait) return;
    feed.since.reset();
    // Read before the flag is overwritten; the uid keeps a sighting of an earlier entry from
    // counting for this one.
    const bool was_shown = feed.shown && feed.shown_uid == cur.uid;
    feed.shown = shown;
    feed.shown_uid = cur.uid;

    if (player == PlayerState::NotRunning) {
        pause();
        return;
    }
    // The player's report may be older than what this computer sees: one about the song
    // before, or about a page set aside as the next opened. A song seen playing has not
    // stopped; the next report tells when it does.
    if (player == PlayerState::Stopped && !(shown && s.playing)) {
        // A stop moves the queue on only if the entry shows now or did in the previous report.
        if ((shown || was_shown) && nxt) {
            advance();
            result = switch_to_current(now);
        }
        return;
    }
    // A position carried over marks a play already counted: with 90 s carried, 89.5 s is its
    // continuation, while 10 s is counted as a new play.
    if (shown && s.playing && !(feed.carried_position && position(s, now) >= *feed.carried_position - 1.0))
        count(s, now);
    if (shown) {
        follow_shown(cur, nxt, s, now, result);
    } else {
        follow_elsewhere(cur, nxt, was_shown, s, now, result);
    }
}

void Queue::follow_shown(const Entry& cur, const std::optional<Entry>& nxt, const now_playing::State& s, double now,
                         Commands& result) {
    const double pos = position(s, now);
    const auto duration = track_duration(cur, s);
    // Without a duration the rest is infinite, so none of the steps near the end is taken.
    const double remaining = duration ? *duration - pos : std::numeric_limits<double>::infinity();
    // Not updated while paused or stopped, so the value from the last playing report remains for
    // judging whether the entry had ended.
    if (s.playing) feed.remaining = remaining;
    if (nxt && nxt->item.service == cur.item.service) {
        if (remaining <= kHandOnAt) hand_on(cur, *nxt, result);
    } else if (nxt) {
        if (remaining <= kCrossServiceAt && s.playing) {
            advance();
            Commands switched = switch_to_current(now);
            // The next entry plays on another service, so the old player has to be paused with the
            // set. `front()` relies on `switch_to_current` giving at least one command.
            if (auto* set = std::get_if<Set>(&switched.front())) set->pause = cur.item.service;
            result = std::move(switched);
        }
    } else if (autoplay_off && remaining <= kEndWaitAt && s.playing && !feed.pause_scheduled) {
        feed.pause_scheduled = true;
        // Scheduled once per feed, a quarter second before the end: 1.8 s left waits 1.55 s, 0.1 s
        // left waits 0.
        result.push_back(Wait{std::max(remaining - 0.25, 0.0), cur.item.service});
    }
}

void Queue::hand_on(const Entry& cur, const Entry& nxt, Commands& result) {
    std::vector<Entry> then_list = then();
    Handed key{cur.uid, nxt.uid, {}};
    for (const auto& t : then_list) key.then.push_back(t.uid);
    bool same = false;
    // For Tidal a change in the next or following entries hands them on again; for other services
    // one handing per current entry is all.
    if (feed.handed) same = cur.item.service == Service::Tidal ? *feed.handed == key : feed.handed->current == key.current;
    if (same) return;
    feed.handed = key;
    std::vector<Entry> handing{nxt};
    handing.insert(handing.end(), then_list.begin(), then_list.end());
    give(handing);
    result.push_back(Append{nxt, std::move(then_list)});
}

void Queue::follow_elsewhere(const Entry& cur, const std::optional<Entry>& nxt, bool was_shown,
                             const now_playing::State& s, double now, Commands& result) {
    // Another application took over from an entry that was showing.
    if (was_shown && s.app && !shows(cur.item.service, s)) {
        pause();
        return;
    }
    // The last entry has ended and its player went on by itself: the queue pauses and has that
    // player paused too.
    if (!nxt && autoplay_off && feed.remaining && *feed.remaining <= kEndSeenAt && shows(cur.item.service, s)) {
        if (s.playing) {
            pause();
            result.push_back(PauseAtEnd{cur.item.service});
        }
        return;
    }
    // The player reached the next entry by itself, so the queue only catches up and sends no
    // command.
    if (nxt && plays(nxt->item, s)) {
        advance();
        if (s.playing) count(s, now);
        return;
    }
    // The player jumped to a later entry it had been given. The queue keeps its order: it advances
    // by one and sets that entry, with no player to pause.
    for (const auto& g : feed.given) {
        if (g.uid == cur.uid || !plays(g.item, s)) continue;
        if (nxt) {
            advance();
            Commands switched = switch_to_current(now);
            if (auto* set = std::get_if<Set>(&switched.front())) set->pause.reset();
            result = std::move(switched);
        }
        return;
    }
    // A player without the queue's songs (a web player in the browser) that went on to a
    // song of its own as the current one ended: the next is set, as when the player stops
    // at the end.
    if (nxt && feed.remaining && *feed.remaining <= kEndSeenAt && shows(cur.item.service, s)) {
        advance();
        result = switch_to_current(now);
        return;
    }
    // Any other song playing pauses the queue; a silent report leaves it as it is.
    if (s.playing) pause();
}

void Queue::follow_outside(const now_playing::State& s, double now) {
    // The last observation is taken out; it is put back only while the candidate goes on
    // playing.
    std::optional<Candidate::Seen> last;
    if (candidate) last = std::exchange(candidate->last, std::nullopt);
    const bool apple = s.app && *s.app == "com.apple.Music";
    const bool tidal = s.app && *s.app == "com.tidal.desktop";
    if (!apple && !tidal) {
        // A blank report keeps the candidate, but its last observation is already taken out, so
        // the gap adds no listening time.
        if (shows_something(s)) candidate.reset();
        return;
    }
    // What the queue plays, or what is already recorded as the play, needs no candidate.
    if ((!paused && current() != nullptr) || (play && plays(play->item, s))) {
        candidate.reset();
        return;
    }
    if (!has_text(s.title)) return;
    const double pos = position(s, now);
    if (!candidate || !plays(candidate->item, s)) {
        Candidate fresh;
        const auto known = std::find_if(items.begin(), items.end(), [&](const Entry& e) { return plays(e.item, s); });
        if (known != items.end()) {
            fresh.item = known->item;
        } else {
            const Service service = apple ? Service::Apple : Service::Tidal;
            // The empty id marks a song not found in the queue; `end_play` leaves it out of the
            // history row.
            fresh.item = Item{service, "", *s.title, s.artist.value_or(""), s.album, std::nullopt, s.duration};
        }
        fresh.first_seen = now;
        candidate = std::move(fresh);
        // The old observation belongs to another song and must not add time to this one.
        last.reset();
    }
    if (s.playing) hear(s, now, last);
    if (candidate->heard >= kCountsAfter) {
        end_play(now);
        // The play is dated from when the song was first seen, not from when it had been heard
        // long enough.
        occurrence = std::max(occurrence + 1, whole(candidate->first_seen * 1000.0));
        play = PlayRecord{std::nullopt, candidate->item, occurrence, whole(candidate->first_seen), pos};
        candidate.reset();
    }
}

// Adds the time since the last playing report, so a first report adds nothing. A gap counts for 2
// s at most, an unchanged report for 1 s, and a position that moved on for its progress plus 1 s:
// reports 1.8 s apart with `elapsed` going from 10 to 10.3 add 1.3 s.
void Queue::hear(const now_playing::State& s, double now, const std::optional<Candidate::Seen>& last) {
    if (last) {
        double dt = std::min(std::max(now - last->at, 0.0), 2.0);
        if (last->elapsed == s.elapsed && last->timestamp == s.timestamp) {
            dt = std::min(dt, 1.0);
        } else if (last->elapsed && s.elapsed && *s.elapsed >= *last->elapsed) {
            dt = std::min(dt, (*s.elapsed - *last->elapsed) + 1.0);
        }
        candidate->heard += dt;
    }
    candidate->last = Candidate::Seen{now, s.elapsed, s.timestamp};
}

}  // namespace zov::queue
