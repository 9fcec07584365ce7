/*
 * Matches the answers to saves with list events by revision, so that a list can be made by
 * replacing one preset in the list before it. An event that comes first is parked in held_ and
 * resolved by answered(); an answer that comes first is queued in ahead_ and resolved by came().
 * Both build on listed_ through madeWith() but do not update it, so listed() has to be called for
 * a made list too, or the next revision will not match. A failed check gives none.
 */
#include "app/store/list_echo.h"

namespace korvel::app {

namespace {

// The most saves answered ahead of their lists that are kept to make those lists from.
constexpr std::size_t kMostAhead = 8;

}  // namespace

// With the newest list at revision 41, an event of 42 may be held; 43 may not, since another write
// lies between. One event is held at a time, so a second is refused until the first is taken or
// resolved.
bool ListEcho::mayHold(std::optional<std::int64_t> revision, std::int64_t listRevision,
                       const std::optional<std::string>& saving) const {
    if (held_ || !saving || !revision || !listed_) return false;
    // Only the revision right after the list made or read last can be the save's alone.
    if (listed_->revision != listRevision || *revision != listRevision + 1) return false;
    return listed_->list.contains(*saving);
}

bool ListEcho::hold(const std::string& text, std::optional<std::int64_t> revision, std::int64_t listRevision,
                    const std::optional<std::string>& saving) {
    if (!mayHold(revision, listRevision, saving)) return false;
    held_ = Held{text, std::nullopt, *revision};
    return true;
}

bool ListEcho::hold(ReadPresetList&& list, std::optional<std::int64_t> revision, std::int64_t listRevision,
                    const std::optional<std::string>& saving) {
    if (!mayHold(revision, listRevision, saving)) return false;
    held_ = Held{{}, std::move(list), *revision};
    return true;
}

bool ListEcho::holdRefetch(std::optional<std::int64_t> revision, std::int64_t listRevision,
                           const std::optional<std::string>& saving) {
    if (!mayHold(revision, listRevision, saving)) return false;
    held_ = Held{{}, std::nullopt, *revision, true};
    return true;
}

std::optional<std::int64_t> ListEcho::awaited(std::int64_t listRevision, const std::optional<std::string>& saving) const {
    if (!listed_ || listed_->revision != listRevision) return std::nullopt;
    // An answer already queued is enough by itself, with no save in flight; only without one does
    // it depend on whether the event could be held.
    if (!ahead_.empty() && ahead_.front().revision == listRevision + 1) return listRevision + 1;
    if (mayHold(listRevision + 1, listRevision, saving)) return listRevision + 1;
    return std::nullopt;
}

std::optional<ListEcho::Held> ListEcho::take() { return std::exchange(held_, std::nullopt); }

// Reads listed_ without a test, so callers must have checked that it is set.
std::optional<ReadPresetList> ListEcho::madeWith(const Preset& stored) const {
    const PresetList& before = listed_->list;
    const auto place = before.indexOf(stored.id);
    if (!place) return std::nullopt;
    // An equal preset gives back the same list with an empty change, and no new row is allocated.
    if (before[*place] == stored) return ReadPresetList{before, {}, before};
    return ReadPresetList{before.replaced(*place, std::make_shared<const Preset>(stored)),
                          PresetListChange::ofChanged(stored.id), before};
}

std::optional<std::pair<ReadPresetList, std::int64_t>> ListEcho::answered(const std::optional<Preset>& stored,
                                                                          std::optional<std::int64_t> revision,
                                                                          std::int64_t listRevision) {
    if (!stored || !revision) return std::nullopt;
    const bool heldIsIts = held_ && *revision == held_->revision;
    // Its list is still to come: it is made from this answer when it does, after the lists
    // of the saves answered before it. Beyond a few, the events lag too far behind to wait.
    if (!heldIsIts && (!listed_ || *revision > listed_->revision) &&
        (ahead_.empty() || *revision > ahead_.back().revision)) {
        // Only revisions above the last are added, so ahead_ stays in ascending order; came() and
        // listed() rely on that when they drop from the front. A ninth answer pushes out the
        // oldest, whose list then cannot be made here.
        ahead_.push_back(Ahead{*stored, *revision});
        if (ahead_.size() > kMostAhead) ahead_.pop_front();
    }
    if (!heldIsIts || !listed_) return std::nullopt;
    if (listed_->revision != listRevision || held_->revision != listRevision + 1) return std::nullopt;
    auto list = madeWith(*stored);
    if (!list) return std::nullopt;
    // Cleared only once the list is made, so the returns above leave the event for take().
    held_.reset();
    return std::pair{std::move(*list), *revision};
}

// With the list at 41 and answers 42 and 43 queued, event 42 makes its list and, after listed(),
// event 43 makes the next. If 43 comes first, answer 42 is dropped and nothing is made, because 43
// is not 41 + 1.
std::optional<std::pair<ReadPresetList, std::int64_t>> ListEcho::came(std::optional<std::int64_t> revision,
                                                                      std::int64_t listRevision) {
    if (!revision) return std::nullopt;
    // A list past an answered revision leaves nothing to make from that answer later.
    while (!ahead_.empty() && ahead_.front().revision < *revision) ahead_.pop_front();
    if (ahead_.empty() || ahead_.front().revision != *revision) return std::nullopt;
    const Ahead ahead = std::move(ahead_.front());
    // Removed before the remaining checks, so an answer is used at most once, even when no list
    // comes of it.
    ahead_.pop_front();
    if (!listed_) return std::nullopt;
    if (listed_->revision != listRevision || *revision != listRevision + 1) return std::nullopt;
    auto list = madeWith(ahead.stored);
    if (!list) return std::nullopt;
    return std::pair{std::move(*list), *revision};
}

void ListEcho::listed(const PresetList& list, std::int64_t revision) {
    // This list becomes the base for the next one, and answers up to its revision are dropped
    // because their lists are now past.
    listed_ = Listed{list, revision};
    while (!ahead_.empty() && ahead_.front().revision <= revision) ahead_.pop_front();
}

}  // namespace korvel::app
