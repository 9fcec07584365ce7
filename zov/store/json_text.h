#pragma once
// A writer of JSON text member by member, without a JSON tree, in one of the two
// layouts of korvel::json: compact (`write`), or pretty (`write_pretty`, the layout of
// "zov.json": two spaces per level, each member and each element on a line of its
// own, ": " between a key and its value, "{}" and "[]" for empty containers, no line
// break at the end). Strings and numbers come out exactly as korvel::json writes them,
// so a record written here and the same record built as a value and written give the
// same bytes.

#include <array>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace zov {

class JsonText {
public:
    enum class Layout { compact, pretty };
    // Appends to `out`. What is written is gathered first and put into `out` in large
    // pieces (a store's text is mostly short keys and numbers, and a string's append
    // costs more than the bytes): `out` holds the text once `flush` was called or the
    // writer is gone, and is not to be read or changed otherwise while the writer lives.
    JsonText(std::string& out, Layout layout) : out_(out), pretty_(layout == Layout::pretty) {}
    // A writer of a value that will stand `depth` containers deep, indented as it will
    // be there (its text is then put in with `raw`).
    JsonText(std::string& out, Layout layout, std::size_t depth) : JsonText(out, layout) {
        empty_.assign(depth, false);
        base_ = deepest_ = depth;
    }
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;
    ~JsonText() { flush(); }

    // Puts everything written so far into `out`.
    void flush() {
        out_.append(staged_, used_);
        used_ = 0;
    }

    void open_object() { open('{'); }
    void close_object() { close('}'); }
    void open_array() { open('['); }
    void close_array() { close(']'); }
    // Begins a member of the open object; the member's value is written next.
    void key(std::string_view name);
    // The same for a key known plain, given with its quotes and its colon.
    template <std::size_t N>
    void quoted_key(const std::array<char, N>& quoted) {
        element();
        char* at = room(N + 1);
        std::memcpy(at, quoted.data(), N);
        at += N;
        if (pretty_) *at++ = ' ';
        wrote(at);
    }
    // Begins an element of the open array; the element is written next.
    void element() {
        if (!empty_.back()) put(',');
        empty_.back() = false;
        if (pretty_) newline();
    }

    void string(std::string_view text);
    // Floating point: the shortest text that reads back, with a fraction or an
    // exponent; null when not finite.
    void number(double value);
    void integer(std::uint64_t value);
    void boolean(bool value) { put(value ? std::string_view("true") : std::string_view("false")); }
    void null() { put("null"); }
    // A value written before, by a writer made for this depth.
    void raw(std::string_view text);
    // A value held as JSON: members in their stored order, or with `sorted` every
    // object's members in ascending byte order of key, at every level.
    void value(const korvel::json::Value& value, bool sorted);

    // The deepest nesting of arrays and objects in what was written, as
    // `korvel::json::nesting` counts it in the text (the depth the writer was made for
    // not counted): known from the containers opened, without reading the text again.
    std::size_t nesting() const { return deepest_ - base_; }

private:
    static constexpr std::size_t kStagedBytes = 1024;

    void open(char bracket);
    void close(char bracket);
    void newline();
    // Room for `bytes` more staged bytes (at most `kStagedBytes`), written next and
    // then counted with `wrote`.
    char* room(std::size_t bytes) {
        if (kStagedBytes - used_ < bytes) flush();
        return staged_ + used_;
    }
    void wrote(char* end) { used_ = static_cast<std::size_t>(end - staged_); }
    void put(char byte) { *room(1) = byte, ++used_; }
    void put(std::string_view text);
    void signed_integer(std::int64_t value);

    std::string& out_;
    bool pretty_;
    // One entry per open container: whether nothing was written in it yet (bytes, not
    // bits: one is looked at for every member and element).
    std::vector<unsigned char> empty_;
    std::size_t base_ = 0;     // containers open when the writer was made
    std::size_t deepest_ = 0;  // the most open at once
    std::size_t used_ = 0;
    char staged_[kStagedBytes];  // the first `used_` are written and not yet in `out_`
};

}  // namespace zov
