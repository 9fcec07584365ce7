#include "app/wire/streaming_search.h"

#include "app/json/coding.h"

namespace korvel::app::json {

namespace {

// The members read from a song or an album; the writers add the nulls.
struct SongFields {
    std::string id;
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    std::optional<double> duration;
    std::optional<std::string> artwork;
};

struct AlbumFields {
    std::string id;
    std::string title;
    std::string artist;
    std::int64_t tracks = 0;
    std::optional<std::string> artwork;
};

}  // namespace

template <>
struct KeyTable<SongFields> {
    static constexpr auto keys =
        std::tuple{key("id", &SongFields::id),       key("title", &SongFields::title),
                   key("artist", &SongFields::artist), key("album", &SongFields::album),
                   key("duration", &SongFields::duration), key("artwork", &SongFields::artwork)};
};
template <>
struct KeyTable<AlbumFields> {
    static constexpr auto keys =
        std::tuple{key("id", &AlbumFields::id), key("title", &AlbumFields::title), key("artist", &AlbumFields::artist),
                   key("tracks", &AlbumFields::tracks), key("artwork", &AlbumFields::artwork)};
};

StreamingSong Coding<StreamingSong>::read(const Value& v, const Path& path) {
    SongFields f = json::read<SongFields>(v, path);
    return {std::move(f.id), std::move(f.title), std::move(f.artist), std::move(f.album), f.duration, std::move(f.artwork)};
}

Value Coding<StreamingSong>::write(const StreamingSong& song, const Path& path) {
    Value out = Value::object();
    out["id"] = song.id;
    out["title"] = song.title;
    out["artist"] = song.artist;
    out["album"] = json::write(song.album, path.member("album"));
    out["duration"] = json::write(song.duration, path.member("duration"));
    out["artwork"] = json::write(song.artwork, path.member("artwork"));
    return out;
}

StreamingAlbum Coding<StreamingAlbum>::read(const Value& v, const Path& path) {
    AlbumFields f = json::read<AlbumFields>(v, path);
    return {std::move(f.id), std::move(f.title), std::move(f.artist), f.tracks, std::move(f.artwork)};
}

Value Coding<StreamingAlbum>::write(const StreamingAlbum& album, const Path& path) {
    Value out = Value::object();
    out["id"] = album.id;
    out["title"] = album.title;
    out["artist"] = album.artist;
    out["tracks"] = album.tracks;
    out["artwork"] = json::write(album.artwork, path.member("artwork"));
    return out;
}

template struct RecordCoding<StreamingSearch>;

}  // namespace korvel::app::json
