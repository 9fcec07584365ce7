#pragma once
// A writer of JSON text member by member, without a JSON tree, in one of the two
// layouts of korvel::json: compact (`write`), or pretty (`write_pretty`, the layout of
// "zov.json": two spaces per level, each member and each element on a line of its
// own, ": " between a key and its value, "{}" and "[]" for empty containers, no line
// break at the end). Strings and numbers come out exactly as korvel::json writes them,
// so a record written here and the same record built as a value and written give the
// same bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace zov {

class JsonText {
public:
    enum class Layout { compact, pretty };
    // Appends to `out`.
    JsonText(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::pretty) {}
    // A writer of a value that will stand `depth` containers deep, indented as it will
    // be there (its text is then put in with `raw`).
    JsonText(std::string& out, Layout layout, std::size_t depth) : JsonText(out, layout) {
        empty_.assign(depth, false);
    }

    void open_object() { open('{'); }
    void close_object() { close('}'); }
    void open_array() { open('['); }
    void close_array() { close(']'); }
    // Begins a member of the open object; the member's value is written next.
    void key(std::string_view name);
    // Begins an element of the open array; the element is written next.
    void element();

    void string(std::string_view text);
    // Floating point: the shortest text that reads back, with a fraction or an
    // exponent; null when not finite.
    void number(double value);
    void integer(std::uint64_t value);
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    void null() { out_ += "null"; }
    // A value written before, by a writer made for this depth.
    void raw(std::string_view text) { out_ += text; }
    // A value held as JSON: members in their stored order, or with `sorted` every
    // object's members in ascending byte order of key, at every level.
    void value(const korvel::json::Value& value, bool sorted);

private:
    void open(char bracket);
    void close(char bracket);
    void newline();

    std::string& out_;
    bool pretty_;
    // One entry per open container: whether nothing was written in it yet (bytes, not
    // bits: one is looked at for every member and element).
    std::vector<unsigned char> empty_;
};

}  // namespace zov
