/*
 * Reads and writes the songs and albums of a streaming search as JSON. Reading fills a private
 * field struct through its key table and moves the values into the public type; writing builds the
 * object by hand, so that an absent optional keeps its key. The two directions name the keys
 * separately, so a key renamed in one must be renamed in the other.
 */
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

KORVEL_APP_KEYS(SongFields,
    key("id", &T::id), key("title", &T::title), key("artist", &T::artist), key("album", &T::album),
    key("duration", &T::duration), key("artwork", &T::artwork));
KORVEL_APP_KEYS(AlbumFields,
    key("id", &T::id), key("title", &T::title), key("artist", &T::artist), key("tracks", &T::tracks),
    key("artwork", &T::artwork));

StreamingSong Coding<StreamingSong>::read(const Value& v, const Path& path) {
    SongFields f = json::read<SongFields>(v, path);
    // Values are matched by position; title and artist are both strings, so swapping them would
    // still compile.
    return {std::move(f.id), std::move(f.title), std::move(f.artist), std::move(f.album), f.duration, std::move(f.artwork)};
}

Value Coding<StreamingSong>::write(const StreamingSong& song, const Path& path) {
    Value out = Value::object();
    out["id"] = song.id;
    out["title"] = song.title;
    out["artist"] = song.artist;
    // Assigned without testing for a value, so a song with no album still has the key, holding
    // null.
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

// Songs and albums have their own codings above, so neither needs a `RecordCoding` here.
template struct RecordCoding<StreamingSearch>;

}  // namespace korvel::app::json
