/*
 * Applies edits to the play queue and returns the commands that make the player follow. `items` is
 * one list split by `cursor`: the entry at it is current, those before it lie behind and those
 * after it wait. apply() validates an edit, changes the list and, where another entry must play,
 * calls switch_to_current(), which resets the feed and builds a Set. Edits address entries by uid,
 * because positions shift with trim() and with other edits.
 */
#include "zov/playback/queue/queue.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zov/playback/queue/matching.h"
#include "zov/support/quoted.h"

namespace zov::queue {

namespace {

const char* const kGone = "That song isn't in the queue any more.";

std::optional<std::size_t> find_uid(const std::vector<Entry>& items, std::uint64_t uid) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].uid == uid) return i;
    return std::nullopt;
}

// Refuses the whole list at its first bad song, so apply() calls it before touching the queue. An
// id must be 1 to 20 ASCII digits: "12345" passes, "12a" doesn't.
std::optional<Failure> check(const std::vector<Item>& items, std::size_t max) {
    if (items.empty() || items.size() > max)
        return Failure{400, "items must be 1 to " + std::to_string(max) + " songs"};
    for (const auto& item : items) {
        const bool digits = !item.id.empty() && item.id.size() <= 20 &&
                            std::all_of(item.id.begin(), item.id.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) return Failure{400, "bad song id " + quote(item.id)};
        if (item.title.empty()) return Failure{400, "song " + item.id + " has no title"};
    }
    return std::nullopt;
}

// The songs still waiting may not grow past the queue's bound.
std::optional<Failure> room(std::size_t waiting, std::size_t adding) {
    if (waiting + adding <= kMaxWaiting) return std::nullopt;
    // Jumping back to a played entry makes the ones after it wait again, so `waiting` can already
    // be over the bound, and the unsigned subtraction would wrap. With 480 waiting and 30 to add,
    // the message says 20 more fit.
    const std::size_t left = waiting >= kMaxWaiting ? 0 : kMaxWaiting - waiting;
    return Failure{409, "The queue holds " + std::to_string(kMaxWaiting) + " songs to play: " + std::to_string(left) +
                            " more fit."};
}

// A user's edit never pauses the other service's player through the queue.
Commands unpaused(Commands commands) {
    // switch_to_current() returns a single Set, so looking at the front command is enough.
    if (!commands.empty())
        if (auto* set = std::get_if<Set>(&commands.front())) set->pause.reset();
    return commands;
}

// Ids decide when both songs have one. Otherwise normalised title and artist must agree, and for
// Apple also the durations, within 2 seconds, when both are known.
bool same_song(const Item& playing, const Item& cur) {
    if (playing.service != cur.service) return false;
    if (!playing.id.empty() && !cur.id.empty()) return playing.id == cur.id;
    if (normal(playing.title) != normal(cur.title) || normal(playing.artist) != normal(cur.artist)) return false;
    if (cur.service == Service::Apple && playing.duration && cur.duration)
        return std::fabs(*playing.duration - *cur.duration) <= 2.0;
    return true;
}

}  // namespace

Failure fail(Missing missing) {
    return missing == Missing::Gone ? Failure{404, kGone} : Failure{409, "Only songs still to play can be moved after."};
}

std::uint64_t whole(double value) {
    // The negated form also catches NaN, for which every comparison is false.
    if (!(value > 0)) return 0;
    // As a double this literal rounds to 2^64, so any value below it fits the cast, which is
    // undefined for values out of range.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

Queue::Queue() = default;
Queue::Queue(const Queue& other) = default;
Queue::Queue(Queue&& other) noexcept = default;
Queue& Queue::operator=(const Queue& other) = default;
Queue& Queue::operator=(Queue&& other) noexcept = default;
Queue::~Queue() = default;

// The pointer goes into `items` and may dangle once the list changes, so copy what is needed
// before an edit.
const Entry* Queue::current() const {
    return cursor && *cursor < items.size() ? &items[*cursor] : nullptr;
}

bool Queue::at_rest(const now_playing::State& state) const {
    return items.empty() && !play && !candidate && !state.app && !state.playing;
}

// Without a cursor every entry waits and this is 0. With the cursor at 4 it is 5, capped at the
// list's size.
std::size_t Queue::waiting_start() const {
    return cursor ? std::min(*cursor + 1, items.size()) : 0;
}

const Entry* Queue::next_entry() const {
    const std::size_t w = waiting_start();
    return w < items.size() ? &items[w] : nullptr;
}

// An undo doesn't wind `last_uid` back, so the uids of undone entries aren't given out again. An
// origin's index is the song's place in `songs`, not in the queue.
std::vector<Entry> Queue::number(const std::vector<Item>& songs, const std::optional<Source>& context) {
    std::vector<Entry> out;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        Entry entry;
        entry.item = songs[i];
        entry.uid = ++last_uid;
        if (context) entry.from = Origin{context->kind, context->id, context->title, i};
        out.push_back(std::move(entry));
    }
    return out;
}

// While an entry is current, the new ones land after it and the player needs no command. Otherwise
// the cursor goes to the first new entry and it starts to play. `at` must not exceed the list's
// size, since the cursor takes it uncapped.
Commands Queue::insert(std::size_t at, std::vector<Entry> entries, double now) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())), entries.begin(), entries.end());
    if (current() != nullptr) return {};
    cursor = at;
    return unpaused(switch_to_current(now));
}

// Drops the oldest entries and moves the cursor with them, so it stays on the same entry. With the
// cursor at 13 and kMaxPlayed 10, three entries go and the cursor becomes 10.
void Queue::trim() {
    if (cursor && *cursor > kMaxPlayed) {
        const std::size_t drop = *cursor - kMaxPlayed;
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(drop));
        cursor = kMaxPlayed;
    }
}

// Collects the unbroken run of TIDAL songs after `index`. An Apple song ends the run even when
// more TIDAL songs follow it.
std::vector<Entry> Queue::then_after(std::size_t index, Service service) const {
    std::vector<Entry> out;
    if (service != Service::Tidal) return out;
    for (std::size_t i = index + 1; i < items.size() && out.size() < kMaxThen; ++i) {
        if (items[i].item.service != service) break;
        out.push_back(items[i]);
    }
    return out;
}

Commands Queue::switch_to_current(double now) {
    const Entry cur = items[*cursor];
    std::vector<Entry> then = then_after(*cursor, cur.item.service);
    std::optional<Service> pause;
    // Has to compare before `last_service` is overwritten below. On the first switch there is no
    // earlier service and nothing to pause.
    if (last_service && *last_service != cur.item.service) pause = last_service;
    last_service = cur.item.service;
    paused = false;
    const bool already = play && same_song(play->item, cur.item);
    feed = Feed{};
    feed.since = now;
    // When the chosen song is the one in the play record, its position outlives the feed's reset.
    if (already) feed.carried_position = play->position;
    give({cur});
    // Runs before the return, which moves `then` away.
    give(then);
    return {Set{cur, std::move(then), pause}};
}

std::variant<Commands, Failure> Queue::apply(const Edit& edit, bool following, double now, double position) {
    const std::size_t n = items.size();
    const std::size_t w = waiting_start();
    const bool has_current = current() != nullptr;
    std::variant<Commands, Failure> result = Commands{};
    bool keeps_undo = false;

    if (const auto* e = std::get_if<PlayNow>(&edit)) {
        if (auto f = check(e->items, kMaxPlayNow)) return *f;
        if (e->start >= e->items.size()) return Failure{400, "start must be below " + std::to_string(e->items.size())};
        if (e->context.title.empty()) return Failure{400, "the context needs a title"};
        // Copied while the waiting songs are still in the list, so that UndoEdit can bring them
        // back.
        if (has_current) undo = Undo{items, cursor};
        std::vector<Entry> entries = number(e->items, e->context);
        // Only the waiting entries are replaced. With the cursor at 2 of 6 entries, w is 3: the
        // new songs begin at index 3, and a start of 1 puts the cursor at 4.
        items.resize(w);
        items.insert(items.end(), entries.begin(), entries.end());
        cursor = w + e->start;
        trim();
        result = unpaused(switch_to_current(now));
        keeps_undo = true;
    } else if (const auto* e = std::get_if<PlayNext>(&edit)) {
        if (auto f = check(e->items, kMaxAdd)) return *f;
        if (auto f = room(n - w, e->items.size())) return *f;
        std::erase_if(played_next, [&](std::uint64_t uid) {
            auto at = find_uid(items, uid);
            return !at || *at < w;
        });
        std::size_t at = w;
        // Goes behind the furthest waiting song of an earlier PlayNext, so several in a row play
        // in the order they were added.
        for (std::size_t i = w; i < n; ++i)
            if (std::find(played_next.begin(), played_next.end(), items[i].uid) != played_next.end()) at = i + 1;
        std::vector<Entry> entries = number(e->items, std::nullopt);
        for (const auto& entry : entries) played_next.push_back(entry.uid);
        result = insert(at, std::move(entries), now);
    } else if (const auto* e = std::get_if<Add>(&edit)) {
        if (auto f = check(e->items, kMaxAdd)) return *f;
        if (auto f = room(n - w, e->items.size())) return *f;
        std::size_t at = w;
        // Songs added by hand have no origin. The new ones go behind the last of those but ahead
        // of the rest of an album or playlist: with a hand-added song at 3 and album songs from 4
        // on, they go in at 4.
        for (std::size_t i = n; i > w; --i) {
            if (!items[i - 1].from) {
                at = i;
                break;
            }
        }
        result = insert(at, number(e->items, std::nullopt), now);
    } else if (const auto* e = std::get_if<Remove>(&edit)) {
        auto at = find_uid(items, e->uid);
        if (!at) return Failure{404, kGone};
        if (cursor && *at <= *cursor) return Failure{409, "Only songs still to play can be removed."};
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
    } else if (const auto* e = std::get_if<Move>(&edit)) {
        auto at = find_uid(items, e->uid);
        if (!at) return Failure{404, kGone};
        if (cursor && *at <= *cursor) return Failure{409, "Only songs still to play can be moved."};
        std::size_t target = w;
        if (e->after_uid && !(has_current && items[*cursor].uid == *e->after_uid)) {
            auto after = find_uid(items, *e->after_uid);
            if (!after) return fail(Missing::Gone);
            if (cursor && *after <= *cursor) return fail(Missing::NotWaiting);
            target = *after + 1;
        }
        Entry moving = items[*at];
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(*at));
        // Taking the song out shifts later entries down by one. Moving index 4 behind index 6
        // gives target 7, which becomes 6 here; a song moved behind itself stays where it is.
        if (*at < target) --target;
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(target), std::move(moving));
    } else if (const auto* e = std::get_if<Jump>(&edit)) {
        auto at = find_uid(items, e->uid);
        if (!at) return Failure{404, kGone};
        cursor = *at;
        trim();
        result = unpaused(switch_to_current(now));
    } else if (std::holds_alternative<Next>(edit)) {
        if (!has_current) return Failure{409, "Nothing's playing from the queue."};
        if (w >= n) return Failure{409, "Nothing's up next."};
        cursor = *cursor + 1;
        trim();
        result = unpaused(switch_to_current(now));
    } else if (std::holds_alternative<Previous>(edit)) {
        if (!has_current) return Failure{409, "Nothing's playing from the queue."};
        // Steps back within the first 3 seconds, or when the player isn't followed and `position`
        // tells nothing. Otherwise, and at the first entry, the current song starts again.
        if ((!following || position <= 3.0) && *cursor > 0) cursor = *cursor - 1;
        result = unpaused(switch_to_current(now));
    } else if (std::holds_alternative<Clear>(edit)) {
        if (w < n) {
            undo = Undo{items, cursor};
            items.resize(w);
        }
        keeps_undo = true;
    } else if (const auto* e = std::get_if<UndoEdit>(&edit)) {
        if (e->expected_version != version) return Failure{409, "The queue changed. Nothing was undone."};
        if (!undo) return Failure{409, "Nothing to undo."};
        // Read before the list is replaced. If the undo restores the same current entry, the song
        // plays on and no command is returned.
        std::optional<std::uint64_t> was = has_current ? std::optional(items[*cursor].uid) : std::nullopt;
        items = std::move(undo->items);
        cursor = undo->cursor;
        undo.reset();
        if (const Entry* cur = current(); cur != nullptr && (!was || cur->uid != *was))
            result = unpaused(switch_to_current(now));
    }
    if (!keeps_undo) undo.reset();
    // Refusals have returned before this point, so a refused edit leaves the version as it was.
    ++version;
    return result;
}

}  // namespace zov::queue
