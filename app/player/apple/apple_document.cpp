/*
 * Turns a JSON answer into an `AppleDocument` by descending through it: `parse` to `read` to
 * `resourcesIn` to `resourceIn`, which goes back to `resourcesIn` for each relationship's data.
 * What a fault costs depends on where it is caught: the plain readers return nothing, `nested`
 * stops `Malformed` at one attribute, `resourceIn` stops an `AppleDocumentError` at its
 * relationships, and the rest reaches the caller.
 */
#include "app/player/apple/apple_document.h"

#include "base/json.h"

namespace korvel::app {

namespace {

using Value = korvel::json::Value;

// A missing member, a null one and a value that isn't an object all give a null pointer, so
// callers have one test to make. The pointer reaches into `object` and is good only as long as
// that is.
const Value* member(const Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const Value* v = korvel::json::find(object, key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

// A member of the wrong type reads as absent.
std::optional<std::string> text(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}
std::optional<bool> flag(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}
std::optional<double> number(const Value& object, const char* key) {
    const Value* v = member(object, key);
    return v != nullptr && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
}

// The nested values read strictly: a member of the wrong type fails the whole value.
struct Malformed {};
// Null still counts as absent here; only a value of another type throws.
std::optional<std::string> strictText(const Value& object, const char* key) {
    const Value* v = member(object, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) throw Malformed{};
    return v->get<std::string>();
}
// With {"id": 5} under "playParams", `strictText` throws and the whole of playParams is absent,
// instead of present without its id. The other attributes are untouched.
template <class T, class Read>
std::optional<T> nested(const Value& object, const char* key, Read read) {
    const Value* v = member(object, key);
    if (v == nullptr || !v->is_object()) return std::nullopt;
    try {
        return read(*v);
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

AppleAttributes attributesIn(const Value& a) {
    AppleAttributes out;
    out.name = text(a, "name");
    out.artistName = text(a, "artistName");
    out.albumName = text(a, "albumName");
    out.curatorName = text(a, "curatorName");
    out.isrc = text(a, "isrc");
    out.releaseDate = text(a, "releaseDate");
    out.durationInMillis = number(a, "durationInMillis");
    out.trackCount = number(a, "trackCount");
    out.isSingle = flag(a, "isSingle");
    out.isCompilation = flag(a, "isCompilation");
    out.artwork = nested<AppleAttributes::Artwork>(a, "artwork", [](const Value& v) {
        return AppleAttributes::Artwork{strictText(v, "url")};
    });
    out.playParams = nested<AppleAttributes::PlayParams>(a, "playParams", [](const Value& v) {
        AppleAttributes::PlayParams p;
        p.id = strictText(v, "id");
        p.catalogId = strictText(v, "catalogId");
        // Tested by hand because `flag` would hide a wrong type as absent, and here that has to
        // fail the whole value.
        if (const Value* library = member(v, "isLibrary")) {
            if (!library->is_boolean()) throw Malformed{};
            p.isLibrary = library->get<bool>();
        }
        return p;
    });
    out.title = nested<AppleAttributes::Title>(a, "title", [](const Value& v) {
        return AppleAttributes::Title{strictText(v, "stringForDisplay")};
    });
    return out;
}

// Declared ahead because `resourcesIn` and `resourceIn` call each other.
AppleResource resourceIn(const Value& v);

std::vector<AppleResource> resourcesIn(const Value& list) {
    if (!list.is_array()) throw AppleDocumentError("\"data\" is not a list");
    std::vector<AppleResource> out;
    out.reserve(list.size());
    // One item that doesn't read throws out of the loop, so a list is read whole or not at all.
    for (const Value& item : list) out.push_back(resourceIn(item));
    return out;
}

AppleResource resourceIn(const Value& v) {
    if (!v.is_object()) throw AppleDocumentError("a resource is not an object");
    AppleResource out;
    const auto id = text(v, "id");
    const auto type = text(v, "type");
    // Only presence is tested: an empty "id" passes, while a number such as 12 reads as absent and
    // fails.
    if (!id || !type) throw AppleDocumentError("a resource has no \"id\" or \"type\"");
    out.id = *id;
    out.type = *type;
    if (const Value* a = member(v, "attributes"); a != nullptr && a->is_object()) out.attributes = attributesIn(*a);
    if (const Value* r = member(v, "relationships"); r != nullptr && r->is_object()) {
        // One relationship that doesn't read costs the resource all of them.
        try {
            // Filled on the side and moved in once complete, so a half-read map is never seen. A
            // fault deeper down is caught by the nearest resource around it: an album's track with
            // a broken relationship loses its own relationships, and the album keeps its tracks.
            std::map<std::string, AppleRelationship> all;
            for (const auto& [name, rel] : r->items()) {
                if (!rel.is_object()) throw AppleDocumentError("a relationship is not an object");
                AppleRelationship one;
                if (const Value* data = member(rel, "data")) one.data = resourcesIn(*data);
                if (const Value* next = member(rel, "next")) {
                    if (!next->is_string()) throw AppleDocumentError("a relationship's \"next\" is not text");
                    one.next = next->get<std::string>();
                }
                all.emplace(name, std::move(one));
            }
            out.relationships = std::move(all);
        } catch (const AppleDocumentError&) {
            out.relationships.reset();
        }
    }
    return out;
}

}  // namespace

// The reference points into this resource or at a shared empty list, so don't keep it longer than
// the resource, and don't call this on a temporary.
const std::vector<AppleResource>& AppleResource::related(const std::string& name) const {
    static const std::vector<AppleResource> none;
    if (!relationships) return none;
    auto it = relationships->find(name);
    return it == relationships->end() || !it->second.data ? none : *it->second.data;
}

AppleDocument AppleDocument::read(const Value& value) {
    if (!value.is_object()) throw AppleDocumentError("the answer is not a JSON object");
    AppleDocument out;
    // A missing or null "data" gives an empty list, not an error.
    if (const Value* data = member(value, "data")) out.data = resourcesIn(*data);
    out.next = text(value, "next");
    return out;
}

AppleDocument AppleDocument::parse(const std::string& body) {
    try {
        // Only the parser's error is translated below; an `AppleDocumentError` from `read` passes
        // through with its own text.
        return read(korvel::json::parse(body));
    } catch (const korvel::json::Error&) {
        throw AppleDocumentError("the answer is not JSON");
    }
}

}  // namespace korvel::app
