#include "app/store/seen_music.h"

#include <algorithm>

#include <QString>

namespace korvel::app {

namespace {

// Strings compare as their canonical decompositions; case matters.
bool same(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return !a && !b;
    return QString::fromStdString(*a).normalized(QString::NormalizationForm_D) ==
           QString::fromStdString(*b).normalized(QString::NormalizationForm_D);
}

std::optional<std::string> service(const std::string& key) {
    std::size_t from = 0;
    while (from < key.size()) {
        const std::size_t colon = key.find(':', from);
        const std::size_t end = colon == std::string::npos ? key.size() : colon;
        if (end > from) return key.substr(from, end - from);
        from = end + 1;
    }
    return std::nullopt;
}

template <class T>
void fill(std::optional<T>& mine, const std::optional<T>& old) {
    if (!mine) mine = old;
}

}  // namespace

std::optional<SeenTrack> SeenHistory::row(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) {
    if (!track.title || !track.identity) return std::nullopt;
    const ContextIdentity& id = *track.identity;
    if (!id.track && !id.album && !id.artist) return std::nullopt;
    SeenTrack row;
    std::optional<std::string> from = id.track ? service(*id.track) : std::nullopt;
    row.service = from ? *from : track.app.value_or("unknown");
    row.track = id.track;
    row.album = id.album;
    row.artist = id.artist;
    row.compilation = id.compilation;
    row.title = *track.title;
    row.albumName = track.album;
    row.artistName = track.artist;
    row.lastSeen = at;
    return row;
}

void SeenHistory::upsert(std::vector<SeenTrack>& rows, SeenTrack row) {
    auto match = std::find_if(rows.begin(), rows.end(), [&](const SeenTrack& old) {
        if (row.track) return old.track && same(old.track, row.track);
        return !old.track && old.service == row.service && same(old.title, row.title) &&
               same(old.artistName, row.artistName);
    });
    if (match != rows.end()) {
        fill(row.album, match->album);
        fill(row.artist, match->artist);
        fill(row.compilation, match->compilation);
        fill(row.albumName, match->albumName);
        fill(row.artistName, match->artistName);
        rows.erase(match);
    }
    rows.insert(rows.begin(), std::move(row));
    if (rows.size() > limit) rows.resize(limit);
}

void SeenHistory::saw(const NowPlayingFormat& track, std::chrono::system_clock::time_point at) {
    std::optional<SeenTrack> made = row(track, at);
    if (!made) return;
    rows.modify([&](std::vector<SeenTrack>& list) { upsert(list, std::move(*made)); });
}

}  // namespace korvel::app
