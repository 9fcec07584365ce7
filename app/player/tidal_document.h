#pragma once
// The service's JSON:API documents, read only: primary data (one resource or a list),
// the related resources a request asked to include, and paging links. Reading is
// lenient where the service is loose (primary data, a relationship's data, a
// reference's meta: an unreadable one reads as empty or none) and strict elsewhere
// (included resources, links, attributes of the wrong type fail the whole document).
// Members not modelled here are ignored at every level.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::app {

// The paging links of a document or relationship. Pages are asked for by sending
// `nextCursor` back as "page[cursor]".
struct TidalLinks {
    struct Meta {
        std::optional<std::string> nextCursor;
        bool operator==(const Meta&) const = default;
    };
    std::optional<std::string> next;
    std::optional<Meta> meta;
    std::optional<std::string> nextCursor() const { return meta ? meta->nextCursor : std::nullopt; }
    bool operator==(const TidalLinks&) const = default;
};

// A resource identifier as a relationship names it. Equal (and ordered) by id and type
// alone, so that a reference finds its resource whatever its meta says.
struct TidalRef {
    struct Meta {
        std::optional<std::vector<std::string>> roles;  // e.g. "MAIN" for a track's main artist
    };
    std::string id;
    std::string type;
    std::optional<Meta> meta;
    bool operator==(const TidalRef& other) const { return id == other.id && type == other.type; }
    bool operator<(const TidalRef& other) const {
        return type != other.type ? type < other.type : id < other.id;
    }
};

// The attributes of any resource type, in the form the service sends them.
struct TidalAttributes {
    struct File {
        struct Meta {
            std::optional<std::int64_t> width;  // pixels
        };
        std::string href;
        std::optional<std::string> type;
        std::optional<Meta> meta;
    };
    std::optional<std::string> title;
    std::optional<std::string> version;
    std::optional<std::string> isrc;      // tracks
    std::optional<std::string> duration;  // ISO 8601, "PT3M25S"
    std::optional<std::vector<std::string>> availability;
    std::optional<std::string> releaseDate;  // year first
    std::optional<std::string> albumType;    // "ALBUM", "SINGLE", "COMPILATION", ...
    std::optional<bool> compilation;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::int64_t> numberOfItems;
    std::optional<std::string> playlistType;  // "EDITORIAL", "MIX", ...
    std::optional<std::string> accessType;
    std::optional<std::string> mediaType;  // on artworks: "IMAGE", ...
    std::optional<std::vector<File>> files;
    std::optional<std::string> country;  // on the user
    std::optional<std::string> username;
    std::optional<std::string> email;
};

struct TidalRelationship {
    std::vector<TidalRef> data;
    std::optional<TidalLinks> links;
};

struct TidalResource {
    std::string id;
    std::string type;
    std::optional<TidalAttributes> attributes;
    std::optional<std::map<std::string, TidalRelationship>> relationships;
    TidalRef ref() const { return TidalRef{id, type, std::nullopt}; }
};

struct TidalDocument {
    std::vector<TidalResource> data;
    std::vector<TidalResource> included;
    std::optional<TidalLinks> links;
    // Every included resource, and every primary one that has attributes, by reference;
    // an included resource wins over a primary one, and the later of two included ones.
    std::map<TidalRef, TidalResource> byRef;

    // Reads a reply body. Throws korvel::json::Error when the top level is not an
    // object, or "included" or "links" is malformed.
    static TidalDocument decode(std::string_view bytes);
    // The resources that `resource`'s relationship `name` names and the document holds,
    // in the relationship's order.
    std::vector<const TidalResource*> related(const TidalResource& resource, const std::string& name) const;
    const TidalResource* find(const std::string& id, const std::string& type) const;
    static const TidalDocument& empty();
};

}  // namespace korvel::app
