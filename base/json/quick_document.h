#pragma once
// A text read by simdjson and kept in its parsed form, for a reader that takes the
// elements of one large array of the root object straight from it (into its own
// records) rather than from a value tree: a heap node per value is most of the cost of
// reading a large file. Everything else of the root is a value tree, exactly as
// `json::parse` gives it.
//
// The document is taken only where `read_quickly` would take the text: a text with a
// NUL byte, a bare `-0`, a repeated member or too deep a nesting outside that array
// gives none, and so should anything inside it that its reader does not take as
// surely as the value tree's readers would. The caller then reads the text as before,
// so that every refusal keeps its sentence.

#include <cstddef>
#include <memory>
#include <string_view>

#include <simdjson.h>

#include "base/json_fwd.h"

namespace korvel::json {

class QuickDocument {
public:
    // None unless the root is an object whose member `key` is an array and the rest
    // reads quickly. The document keeps nothing of the text: it is parsed where it lies
    // when `readable_past_end` bytes after it may be read (the parser reads up to
    // `kReadPadding` past the end), from a copy otherwise.
    static constexpr std::size_t kReadPadding = simdjson::SIMDJSON_PADDING;
    static std::unique_ptr<QuickDocument> read(std::string_view text, const ReadLimits& limits, std::string_view key,
                                               std::size_t readable_past_end = 0);

    QuickDocument(const QuickDocument&) = delete;
    QuickDocument& operator=(const QuickDocument&) = delete;
    ~QuickDocument();

    // The root with member `key` an empty array.
    Value& rest() { return *rest_; }
    // The member's elements, as parsed; valid while the document lives.
    simdjson::dom::array elements() const { return elements_; }

private:
    QuickDocument();

    simdjson::dom::parser parser_;
    simdjson::dom::array elements_;
    std::unique_ptr<Value> rest_;
};

// Whether simdjson may read `text` as the event reader would: no NUL byte and no bare
// `-0` (simdjson gives the unsigned 0 where the event reader keeps a signed one).
bool quick_reader_may_take(std::string_view text);

// The value tree of `element` at nesting `depth` as `json::parse` builds it, or false
// for a repeated member or nesting past the limit.
bool build_tree(simdjson::dom::element element, std::size_t depth, const ReadLimits& limits, Value& out);

}  // namespace korvel::json
