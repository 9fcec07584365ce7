/*
 * Recognises queue entries in a now-playing record and decides, from values alone, what an append
 * or a set has to do. Records are compared with entries by text and length, entries with each
 * other by uid. `playing` applies `matches` across a playlist to find a position, which a caller
 * can hand to `step`; `step` in turn draws the songs of a new playlist from `songs`. Nothing is
 * carried out here: the caller acts on the returned step.
 */
#include "app/player/tidal_queue.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

namespace korvel::app {

std::string TidalQueue::normalised(const std::string& text) {
    // Decomposed, a letter's accents are marks of their own, dropped; no locale's rules.
    const QString decomposed = QString::fromStdString(text).normalized(QString::NormalizationForm_D);
    QString bare;
    bare.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) bare.append(c);
    // Composing again joins what decomposition split without leaving marks to drop, such as Korean
    // syllables, so differently encoded spellings of one text end up equal.
    return bare.normalized(QString::NormalizationForm_C).toCaseFolded().trimmed().toStdString();
}

std::string TidalQueue::normalised(const std::optional<std::string>& text) { return normalised(text.value_or("")); }

bool TidalQueue::matches(const NowPlaying& record, const QueueEntry& entry) {
    if (normalised(record.title) != normalised(entry.title)) return false;
    const std::string shown = normalised(record.artist);
    const std::string wanted = normalised(entry.artist);
    if (!shown.empty() && !wanted.empty() && shown.find(wanted) == std::string::npos &&
        wanted.find(shown) == std::string::npos)
        return false;
    // With a slack of 2.5, lengths of 200.0 and 202.5 still match and 200.0 and 203.0 don't; a
    // missing length rules nothing out.
    return !record.duration || !entry.duration || std::abs(*record.duration - *entry.duration) <= kLengthSlack;
}

// The starting point matters when a song occurs twice: for A, B, A and a record showing A, `from`
// 1 gives 2, while `from` 0 gives 0. A negative `from` counts as 0; one past the end searches the
// whole list from its start.
std::optional<std::size_t> TidalQueue::playing(const NowPlaying& record, const std::vector<QueueEntry>& songs,
                                               std::ptrdiff_t from) {
    const auto start = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(from, 0, static_cast<std::ptrdiff_t>(songs.size())));
    for (std::size_t i = start; i < songs.size(); ++i)
        if (matches(record, songs[i])) return i;
    for (std::size_t i = 0; i < start; ++i)
        if (matches(record, songs[i])) return i;
    return std::nullopt;
}

// `entry` goes in whatever its service; only `then` is tested. The loop stops at a foreign entry
// instead of skipping it, so the playlist never runs past a song that belongs to another service.
std::vector<QueueEntry> TidalQueue::songs(const QueueEntry& entry, const std::vector<QueueEntry>& then) {
    std::vector<QueueEntry> out{entry};
    for (const QueueEntry& next : then) {
        if (next.service != "tidal" || out.size() >= kMostSongs) break;
        out.push_back(next);
    }
    return out;
}

// With `at` 2 in a playlist of four and `entry` at index 3, a set gives Next and an append
// Nothing, provided TIDAL plays. If it doesn't, the set gives a new playlist and the append goes
// on to the check of `prepared`.
TidalQueue::Step TidalQueue::step(bool set, const QueueEntry& entry, const std::vector<QueueEntry>& then,
                                  const std::optional<std::vector<QueueEntry>>& current, std::optional<std::size_t> at,
                                  bool tidalPlays, const std::optional<std::vector<QueueEntry>>& prepared) {
    std::vector<QueueEntry> wanted = songs(entry, then);
    if (at) {
        // Adding to `*at` rather than subtracting from the size keeps the test right for an empty
        // list, where size minus one would wrap around.
        const bool isNext = current && *at + 1 < current->size() && (*current)[*at + 1].uid == entry.uid && tidalPlays;
        if (set) return isNext ? Step(Next{}) : Step(Playlist{std::move(wanted)});
        // An append of the very song that plays (the player went on to it before the
        // append came): what follows it is handed on in its turn.
        const bool plays = current && *at < current->size() && (*current)[*at].uid == entry.uid && tidalPlays;
        if (isNext || plays) return Nothing{};
    } else if (set) {
        return Playlist{std::move(wanted)};
    }
    // This form of std::equal compares lengths too, so a prepared playlist with one song more or
    // less, or in another order, doesn't count as the same.
    const auto sameUids = [&](const std::vector<QueueEntry>& made) {
        return std::equal(made.begin(), made.end(), wanted.begin(), wanted.end(),
                          [](const QueueEntry& a, const QueueEntry& b) { return a.uid == b.uid; });
    };
    if (prepared && sameUids(*prepared)) return Nothing{};
    return Playlist{std::move(wanted)};
}

// `take` keeps an id at its first place. With b and c in `mine`, c bearing korvel's texts, and a
// and b in `made`, the result is b, c, a.
std::vector<std::string> TidalQueue::leftovers(const std::vector<TidalPlaylistInfo>& mine, const std::set<std::string>& made) {
    std::vector<std::string> out;
    auto take = [&](const std::string& id) {
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    };
    for (const auto& p : mine)
        if (made.contains(p.id)) take(p.id);
    for (const auto& p : mine)
        if (p.name == TidalLibrary::kName && p.description == std::optional<std::string>(TidalLibrary::kDescription))
            take(p.id);
    for (const auto& id : made) take(id);  // a set: sorted
    return out;
}

std::optional<std::chrono::system_clock::time_point> TidalQueue::parse(const std::string& text) {
    // The shape first: Qt's reader takes more forms than this one.
    static const QRegularExpression shape(
        R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{4})$)");
    const QString given = QString::fromStdString(text);
    if (!shape.match(given).hasMatch()) return std::nullopt;
    const QDateTime read = QDateTime::fromString(given, Qt::ISODateWithMs);
    // The pattern checks digits only, so month 13 gets past it and is refused here.
    if (!read.isValid()) return std::nullopt;
    // The offset is already accounted for: 10:20:30+0200 becomes 08:20:30 UTC. Fractions finer
    // than a millisecond are lost.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(read.toMSecsSinceEpoch()));
}

}  // namespace korvel::app
