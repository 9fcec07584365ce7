#pragma once
// A phone's search answered through this computer: the songs and albums it found, as the
// phone page lists them. Every member of a song or album is written, null where unknown,
// so the page never has to tell an absent key from an empty one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/json/keys.h"

namespace korvel::app {

struct StreamingSong {
    std::string id;  // the service's song id
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    std::optional<double> duration;      // seconds
    std::optional<std::string> artwork;  // an absolute address of the cover
    bool operator==(const StreamingSong&) const = default;
};

struct StreamingAlbum {
    std::string id;  // the service's album id
    std::string title;
    std::string artist;
    std::int64_t tracks = 0;  // 0 when the service doesn't say
    std::optional<std::string> artwork;
    bool operator==(const StreamingAlbum&) const = default;
};

struct StreamingSearch {
    std::vector<StreamingSong> songs;  // in the service's order
    std::vector<StreamingAlbum> albums;
    bool operator==(const StreamingSearch&) const = default;
};

}  // namespace korvel::app

namespace korvel::app::json {

template <>
struct Coding<StreamingSong> {
    static StreamingSong read(const Value& v, const Path& path);
    static Value write(const StreamingSong& song, const Path& path);
};
template <>
struct Coding<StreamingAlbum> {
    static StreamingAlbum read(const Value& v, const Path& path);
    static Value write(const StreamingAlbum& album, const Path& path);
};
KORVEL_APP_KEYS(StreamingSearch, key("songs", &T::songs), key("albums", &T::albums));

// Their readers and writers are compiled once, in streaming_search.cpp.
extern template struct RecordCoding<StreamingSearch>;

}  // namespace korvel::app::json
