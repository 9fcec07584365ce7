#pragma once
// The Apple Music web API's answers, read only: a document's resources ("data") and
// whether more follow ("next"), each resource's attributes and relationships. Reading is
// tolerant from the outside in: a document fails only when it isn't an object, its
// "data" isn't a list of objects, or a resource lacks a text "id" or "type"; a damaged
// attribute costs only that attribute, a damaged relationship only that resource's
// relationships. Members not modelled here are ignored. Any thread.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace korvel::app {

struct AppleDocumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct AppleAttributes {
    struct Artwork {
        std::optional<std::string> url;  // a template with "{w}", "{h}", "{c}" and "{f}"
    };
    struct PlayParams {
        std::optional<std::string> id;
        std::optional<std::string> catalogId;  // a library item's catalogue id
        std::optional<bool> isLibrary;
    };
    struct Title {
        std::optional<std::string> stringForDisplay;
    };
    std::optional<std::string> name;
    std::optional<std::string> artistName;
    std::optional<std::string> albumName;
    std::optional<std::string> curatorName;
    std::optional<std::string> isrc;  // songs
    std::optional<std::string> releaseDate;  // "yyyy" or "yyyy-mm-dd"
    std::optional<double> durationInMillis;
    std::optional<double> trackCount;  // albums
    std::optional<Artwork> artwork;
    std::optional<PlayParams> playParams;  // only on what can be played
    std::optional<bool> isSingle;
    std::optional<bool> isCompilation;
    std::optional<Title> title;  // a recommendation group's
};

struct AppleResource;

struct AppleRelationship {
    std::optional<std::vector<AppleResource>> data;
    std::optional<std::string> next;
};

struct AppleResource {
    std::string id;
    std::string type;  // "songs", "library-songs", "albums", ...
    std::optional<AppleAttributes> attributes;
    std::optional<std::map<std::string, AppleRelationship>> relationships;
    // The resources of one relationship; empty when it or its data is missing.
    const std::vector<AppleResource>& related(const std::string& name) const;
};

struct AppleDocument {
    std::vector<AppleResource> data;
    std::optional<std::string> next;

    // `AppleDocumentError` when it doesn't read (see above).
    static AppleDocument read(const korvel::json::Value& value);
    static AppleDocument parse(const std::string& body);
};

}  // namespace korvel::app
