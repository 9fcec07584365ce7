/*
 * Turns a reply body into a `TidalDocument` and answers lookups in it. `decode` parses the JSON
 * and hands it to small readers, from resource down to file and reference, which throw
 * korvel::json::Error on a wrong type. `leniently` turns such an error into an empty list, so how
 * much an unreadable member costs depends on the list around it. `decode` ends by filling `byRef`,
 * the index that `related` and `find` search; without it they find nothing.
 */
#include "app/player/tidal_document.h"

#include "base/json.h"

namespace korvel::app {

namespace {

using korvel::json::Error;
using korvel::json::Value;

// A member that may be missing or null; present with another type fails.
const Value* optionalMember(const Value& object, const char* key) {
    const Value* v = korvel::json::find(object, key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

std::optional<std::string> optionalText(const Value& object, const char* key) {
    const Value* v = optionalMember(object, key);
    if (v == nullptr) return std::nullopt;
    return korvel::json::to_string(*v, key);
}

std::optional<std::int64_t> optionalInteger(const Value& object, const char* key) {
    const Value* v = optionalMember(object, key);
    if (v == nullptr) return std::nullopt;
    return korvel::json::to_i64(*v, key);
}

std::optional<std::vector<std::string>> optionalTexts(const Value& object, const char* key) {
    const Value* v = optionalMember(object, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_array()) throw Error("invalid type: " + std::string(korvel::json::kind_name(*v)) + ", expected a list for `" + key + "`");
    std::vector<std::string> out;
    // One element that isn't text fails the whole list; no partial list is returned.
    for (const Value& each : *v) out.push_back(korvel::json::to_string(each, key));
    return out;
}

std::string requiredText(const Value& object, const char* key) {
    return korvel::json::to_string(korvel::json::need(object, key), key);
}

TidalLinks linksOf(const Value& v) {
    korvel::json::expect_object(v, "links");
    TidalLinks links;
    links.next = optionalText(v, "next");
    if (const Value* meta = optionalMember(v, "meta")) {
        korvel::json::expect_object(*meta, "links.meta");
        // `meta` is set even when it holds no cursor, so callers go through `nextCursor()`, which
        // gives none in both cases.
        links.meta = TidalLinks::Meta{optionalText(*meta, "nextCursor")};
    }
    return links;
}

TidalRef refOf(const Value& v) {
    korvel::json::expect_object(v, "a reference");
    // Id and type stay outside the `try` below: a reference without them can't name a resource,
    // and the error goes on to `leniently`, which then empties the relationship's data.
    TidalRef ref{requiredText(v, "id"), requiredText(v, "type"), std::nullopt};
    // A reference's meta is the service's aside: an unreadable one is dropped.
    try {
        if (const Value* meta = optionalMember(v, "meta")) {
            korvel::json::expect_object(*meta, "meta");
            ref.meta = TidalRef::Meta{optionalTexts(*meta, "roles")};
        }
    } catch (const Error&) {
        ref.meta.reset();
    }
    return ref;
}

// A list of `read(element)`, or one object as a list of one, else empty.
template <class T, class Read>
std::vector<T> leniently(const Value* v, Read read) {
    // Handles a missing member. A null or a plain value, being neither list nor object, also ends
    // as an empty list further down.
    if (v == nullptr) return {};
    try {
        std::vector<T> out;
        if (v->is_array()) {
            for (const Value& each : *v) out.push_back(read(each));
        } else if (v->is_object()) {
            out.push_back(read(*v));
        }
        return out;
    } catch (const Error&) {
        // The elements read before the failing one are dropped too: with three references of which
        // the last has no id, the result is empty, not two long.
        return {};
    }
}

TidalRelationship relationshipOf(const Value& v) {
    korvel::json::expect_object(v, "a relationship");
    TidalRelationship out;
    out.data = leniently<TidalRef>(korvel::json::find(v, "data"), refOf);
    // Links are read strictly even here. In an included resource a malformed one fails the
    // document; in a primary resource the error is caught by `leniently` in `decode`, which leaves
    // the primary data empty.
    if (const Value* links = optionalMember(v, "links")) out.links = linksOf(*links);
    return out;
}

TidalAttributes::File fileOf(const Value& v) {
    korvel::json::expect_object(v, "a file");
    TidalAttributes::File file;
    file.href = requiredText(v, "href");
    file.type = optionalText(v, "type");
    if (const Value* meta = optionalMember(v, "meta")) {
        korvel::json::expect_object(*meta, "a file's meta");
        file.meta = TidalAttributes::File::Meta{optionalInteger(*meta, "width")};
    }
    return file;
}

TidalAttributes attributesOf(const Value& v) {
    korvel::json::expect_object(v, "attributes");
    TidalAttributes a;
    a.title = optionalText(v, "title");
    a.version = optionalText(v, "version");
    a.isrc = optionalText(v, "isrc");
    a.duration = optionalText(v, "duration");
    a.availability = optionalTexts(v, "availability");
    a.releaseDate = optionalText(v, "releaseDate");
    a.albumType = optionalText(v, "albumType");
    if (const Value* c = optionalMember(v, "compilation")) a.compilation = korvel::json::to_bool(*c, "compilation");
    a.name = optionalText(v, "name");
    a.description = optionalText(v, "description");
    a.numberOfItems = optionalInteger(v, "numberOfItems");
    a.playlistType = optionalText(v, "playlistType");
    a.accessType = optionalText(v, "accessType");
    a.mediaType = optionalText(v, "mediaType");
    if (const Value* files = optionalMember(v, "files")) {
        if (!files->is_array()) throw Error("invalid type: " + std::string(korvel::json::kind_name(*files)) + ", expected a list for `files`");
        // Created before the loop, so an empty list from the service stays distinct from no
        // `files` member.
        a.files.emplace();
        for (const Value& each : *files) a.files->push_back(fileOf(each));
    }
    a.country = optionalText(v, "country");
    a.username = optionalText(v, "username");
    a.email = optionalText(v, "email");
    return a;
}

// Strict in itself; the caller decides what an error costs. `decode` reads primary data with it
// through `leniently`, and included resources with it directly.
TidalResource resourceOf(const Value& v) {
    korvel::json::expect_object(v, "a resource");
    TidalResource r;
    r.id = requiredText(v, "id");
    r.type = requiredText(v, "type");
    if (const Value* a = optionalMember(v, "attributes")) r.attributes = attributesOf(*a);
    if (const Value* rs = optionalMember(v, "relationships")) {
        korvel::json::expect_object(*rs, "relationships");
        r.relationships.emplace();
        for (const auto& [name, each] : rs->items()) r.relationships->emplace(name, relationshipOf(each));
    }
    return r;
}

}  // namespace

TidalDocument TidalDocument::decode(std::string_view bytes) {
    const Value top = korvel::json::parse(bytes);
    korvel::json::expect_object(top, "a document");
    TidalDocument doc;
    doc.data = leniently<TidalResource>(korvel::json::find(top, "data"), resourceOf);
    if (const Value* included = optionalMember(top, "included")) {
        if (!included->is_array())
            throw Error("invalid type: " + std::string(korvel::json::kind_name(*included)) + ", expected a list for `included`");
        for (const Value& each : *included) doc.included.push_back(resourceOf(each));
    }
    if (const Value* links = optionalMember(top, "links")) doc.links = linksOf(*links);
    // Primary resources without attributes are bare references, as on a relationship's page. Left
    // out of the index, they can't be found as if they were full resources: a lookup gives the
    // included copy or nothing.
    for (const TidalResource& r : doc.data)
        if (r.attributes) doc.byRef.insert_or_assign(r.ref(), r);
    // Runs after the primary loop because `insert_or_assign` replaces what is there: an included
    // album "7" takes the place of a primary album "7".
    for (const TidalResource& r : doc.included) doc.byRef.insert_or_assign(r.ref(), r);
    return doc;
}

// The pointers lead into `byRef`, not into `data` or `included`, and hold only while this document
// lives and its index is unchanged. References the document holds no resource for are skipped, so
// five references with four held give four pointers; a reference named twice gives its resource
// twice.
std::vector<const TidalResource*> TidalDocument::related(const TidalResource& resource, const std::string& name) const {
    std::vector<const TidalResource*> out;
    if (!resource.relationships) return out;
    auto rel = resource.relationships->find(name);
    if (rel == resource.relationships->end()) return out;
    for (const TidalRef& ref : rel->second.data)
        if (auto it = byRef.find(ref); it != byRef.end()) out.push_back(&it->second);
    return out;
}

const TidalResource* TidalDocument::find(const std::string& id, const std::string& type) const {
    // The key needs no meta, since references compare by type and id alone.
    auto it = byRef.find(TidalRef{id, type, std::nullopt});
    return it == byRef.end() ? nullptr : &it->second;
}

const TidalDocument& TidalDocument::empty() {
    // Built on first use and shared by all callers, so a reference to it stays valid after the
    // call.
    static const TidalDocument none;
    return none;
}

}  // namespace korvel::app
