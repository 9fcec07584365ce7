/*
 * Turns JSON text into a value, notes where its values and keys end, and reads typed records from
 * it with errors that can name a line and column. `Body` parses through `Counting`, which counts
 * the characters taken, and `Locating`, which builds the value and its places; the constructor
 * then files each place under its value's address. `Record` and the `read_` functions throw
 * `Unfit` with a pointer to the value at fault, and `Body::where` looks that pointer up. So the
 * body's value must stay in place, unchanged, until the error has been worded.
 */
#include "zov/sweep_tune/reading.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>

#include "base/json_nesting.h"

namespace zov::sweep_tune {

namespace {

// Keeps the address of `at`, not a copy, because `Body::where` finds the position by address. With
// a `key`, the position is where that member's key ends; without one, where the value itself ends.
[[noreturn]] void fail(const std::string& text, const json::Value& at, std::string key = {}) {
    throw Unfit(text, &at, std::move(key));
}

// The JSON writer escapes quotes and line breaks in the text, so the message stays on one line.
std::string quoted(const std::string& text) { return json::write(json::Value(text)); }

// The text's characters, counting how many the JSON reader has taken.
class Counting {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The count lives outside the iterator because the parser works on its own copies; through the
    // pointer they all add to the one counter that `Locating` reads.
    Counting(const char* at, std::size_t* taken) : at_(at), taken_(taken) {}
    const char& operator*() const { return *at_; }
    Counting& operator++() {
        ++at_;
        ++*taken_;
        return *this;
    }
    Counting operator++(int) {
        Counting before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const Counting& a, const Counting& b) { return a.at_ == b.at_; }

private:
    const char* at_;
    std::size_t* taken_;
};

constexpr std::size_t kMaxDepth = json::kMaxDepth;  // as the daemon's JSON reader

// The characters a JSON number is made of. In well-formed text none of them directly follows a
// number, so finding one at the last position read means the number ended with the text.
bool in_number(char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

// Builds the value from the reader's events in the order written, noting where each
// value ends (by its order of appearance) and where each member's key ends. The
// reader calls an event once the token is read: a string, literal or bracket is then
// taken whole; a number with the one character after it, when there is one.
class Locating {
public:
    // `end` is the offset of the value's last character. `key_ends` has one entry per member, in
    // the order written, and stays empty for anything but an object.
    struct Place {
        std::size_t end = 0;
        std::vector<std::size_t> key_ends;
    };

    // Holds a view and a reference: the text and the counter must outlive this object, and the
    // counter must be the one the parser's iterators advance.
    Locating(std::string_view text, const std::size_t& taken) : text_(text), taken_(taken) {}

    bool null() { return scalar(json::Value(nullptr), last()); }
    bool boolean(bool b) { return scalar(json::Value(b), last()); }
    bool number_integer(json::Value::number_integer_t n) { return scalar(json::Value(n), number_end()); }
    bool number_unsigned(json::Value::number_unsigned_t n) { return scalar(json::Value(n), number_end()); }
    bool number_float(json::Value::number_float_t n, const std::string&) { return scalar(json::Value(n), number_end()); }
    bool string(std::string& s) { return scalar(json::Value(std::move(s)), last()); }
    // The parser's interface asks for this event, but JSON text has no binary values.
    bool binary(json::Value::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(true); }
    bool key(std::string& k) {
        Frame& frame = stack_.back();
        // A repeated key has to stop the parse: `emplace` would keep the first value and drop the
        // second, whose place would remain, and every later value would be paired with the wrong
        // place.
        if (!frame.keys.insert(k).second) {
            duplicate_ = "duplicate field `" + json::excerpt(k) + "`";
            duplicate_at_ = last();
            return false;
        }
        places_[frame.index].key_ends.push_back(last());
        frame.key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    // Only stops the parse; `Body` reads the text again for the wording of the error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    json::Value take() { return std::move(result_); }
    std::vector<Place> places() { return std::move(places_); }
    const std::optional<std::string>& duplicate() const { return duplicate_; }
    std::size_t duplicate_at() const { return duplicate_at_; }

private:
    // An array or object still open. `index` is its slot in `places_`, `key` the member name
    // waiting for its value, and `keys` the names seen so far.
    struct Frame {
        std::size_t index = 0;
        std::string key;
        std::set<std::string> keys;
        json::Value value;
    };

    // The counter holds how many characters were read, so the last one read is at one less.
    std::size_t last() const { return taken_ == 0 ? 0 : taken_ - 1; }
    // A number ends before the character read after it, unless the text ended there.
    std::size_t number_end() const {
        // In "12," three characters are read and the comma at 2 gives 1; in "12" alone two are
        // read, and the digit at 1 stays.
        const std::size_t at = last();
        return at > 0 && at < text_.size() && !in_number(text_[at]) ? at - 1 : at;
    }

    bool open(bool object) {
        // Allows `kMaxDepth` nested containers and refuses the next one, which also bounds the
        // recursion in `Body`'s constructor.
        if (stack_.size() >= kMaxDepth) return false;
        const std::size_t index = places_.size();
        // The slot is taken on opening, ahead of the contents, so that a container comes before
        // its children in `places_`; `close` fills in the end.
        places_.push_back({});
        stack_.push_back(Frame{index, {}, {}, object ? json::Value::object() : json::Value::array()});
        return true;
    }
    bool close() {
        // The frame leaves the stack before its value is put away, so that `put` sees the parent
        // on top, or an empty stack for the outermost value.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        places_[frame.index].end = last();
        return put(std::move(frame.value));
    }
    bool scalar(json::Value value, std::size_t end) {
        places_.push_back(Place{end, {}});
        return put(std::move(value));
    }
    // Gives a finished value to the innermost open container, under the waiting key if that is an
    // object; with none open, the value is the whole result.
    bool put(json::Value value) {
        if (stack_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Frame& frame = stack_.back();
        if (frame.value.is_object())
            frame.value.emplace(std::move(frame.key), std::move(value));
        else
            frame.value.push_back(std::move(value));
        return true;
    }

    std::string_view text_;
    const std::size_t& taken_;
    std::vector<Frame> stack_;
    std::vector<Place> places_;
    json::Value result_;
    std::optional<std::string> duplicate_;
    std::size_t duplicate_at_ = 0;
};

}  // namespace

// Throws json::Error for text that doesn't read, and a repeated key is worded here with its
// position. On success `places_` has an entry for each value in `value_`.
Body::Body(std::string_view text) : text_(text) {
    std::size_t taken = 0;
    Locating locating(text_, taken);
    const Counting first(text_.data(), &taken);
    const Counting last(text_.data() + text_.size(), &taken);
    // The final `true` makes the parser refuse anything but blanks after the value.
    const bool ok = json::Value::sax_parse(first, last, &locating, json::Value::input_format_t::json, true);
    if (!ok && locating.duplicate()) throw json::Error(*locating.duplicate() + at_line(locating.duplicate_at()));
    // Anything else that does not read gets the daemon's reader's own sentence.
    if (!ok || text_.find('\0') != std::string::npos) {
        // Called for the error it throws. A NUL comes here too, because nlohmann's parser takes it
        // as the end of the input and would accept `1` followed by a NUL and anything else. The
        // throw below covers text this reader accepts.
        json::parse(text_);
        throw json::Error("invalid JSON");
    }
    // Moved into the member before the walk below, which records the addresses of the values
    // inside it.
    value_ = locating.take();
    std::vector<Locating::Place> places = locating.places();
    // The values in the order written are the value's own, depth first.
    std::size_t next = 0;
    // Pairs the nth value visited with the nth place noted. This needs objects to give their
    // members in the order they were inserted, and `next` to advance once per value, containers
    // included.
    auto note = [&](auto& self, const json::Value& v) -> void {
        Locating::Place& place = places[next++];
        places_[&v] = Place{place.end, std::move(place.key_ends)};
        if (v.is_object()) {
            for (const auto& member : v.items()) self(self, member.value());
        } else if (v.is_array()) {
            for (const json::Value& element : v) self(self, element);
        }
    };
    note(note, value_);
}

// A value that isn't part of this body gets the sentence without a position. The pointer is
// followed only after it was found in `places_`, so null or a foreign address is never read
// through.
std::string Body::where(const Unfit& e) const {
    auto place = places_.find(e.at);
    if (place == places_.end()) return e.what();
    if (e.key.empty()) return e.what() + at_line(place->second.end);
    std::size_t i = 0;
    for (const auto& member : e.at->items()) {
        // The member's number among its siblings is also its index in `key_ends`, as both follow
        // the written order.
        if (member.key() == e.key && i < place->second.key_ends.size()) return e.what() + at_line(place->second.key_ends[i]);
        ++i;
    }
    return e.what();
}

// Lines and columns start at 1, and columns count bytes. An offset past the end is drawn back to
// the last character. A line break belongs to the line it ends, because only the text before the
// offset is searched.
std::string Body::at_line(std::size_t offset) const {
    offset = std::min(offset, text_.empty() ? 0 : text_.size() - 1);
    const std::string_view before = std::string_view(text_).substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t newline = before.rfind('\n');
    const std::size_t column = newline == std::string_view::npos ? offset + 1 : offset - newline;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Words the value for an "invalid type" or "invalid value" sentence: scalars with their content,
// such as integer `5`, but arrays and objects by kind alone, so that the message stays short.
std::string found(const json::Value& value) {
    switch (value.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned: return "integer `" + json::write(value) + "`";
    case json::Value::value_t::number_float: return "floating point `" + json::write(value) + "`";
    case json::Value::value_t::string: return "string " + quoted(value.get<std::string>());
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    default: return "value";
    }
}

// Two names read `a` or `b`; three read one of `a`, `b`, `c`.
std::string expected_names(const std::vector<std::string_view>& names) {
    auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string text = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + tick(names[i]);
    return text;
}

// Accepts an object by name or an array by position, in the order of `keys`. `members_` gets one
// entry per key, null while absent, pointing into `value`, which must therefore outlive the
// record. In an object, an unknown field is reported before a missing one.
Record::Record(const json::Value& value, std::string_view what, const std::vector<Key>& keys) : whole_(&value) {
    std::vector<std::string_view> names;
    for (const Key& key : keys) {
        names.push_back(key.name);
        members_.emplace_back(key.name, nullptr);
    }
    if (value.is_object()) {
        for (const auto& member : value.items()) {
            const std::string& name = member.key();
            auto it = std::find(names.begin(), names.end(), name);
            if (it == names.end()) fail("unknown field `" + name + "`, expected " + expected_names(names), value, name);
            members_[static_cast<std::size_t>(it - names.begin())].second = &member.value();
        }
    } else if (value.is_array()) {
        if (value.size() > names.size())
            fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array", value);
        std::size_t i = 0;
        for (const Key& key : keys) {
            // Only trailing optional keys may be left off an array: with a required first key and
            // an optional second, `[1]` passes and `[]` fails.
            if (i < value.size()) {
                members_[i].second = &value[i];
            } else if (key.required) {
                fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(what) + " with " +
                         std::to_string(names.size()) + (names.size() == 1 ? " element" : " elements"),
                     value);
            }
            ++i;
        }
    } else {
        fail("invalid type: " + found(value) + ", expected " + std::string(what), value);
    }
    std::size_t i = 0;
    for (const Key& key : keys) {
        // A required member written as null passes here, since its pointer is set; the typed
        // reader then refuses it by type.
        if (key.required && members_[i].second == nullptr) fail("missing field `" + std::string(key.name) + "`", value);
        ++i;
    }
}

// Makes no difference between an absent member, one written as null and a key the record doesn't
// list.
const json::Value* Record::get(std::string_view key) const {
    for (const auto& [name, member] : members_)
        if (name == key) return member != nullptr && !member->is_null() ? member : nullptr;
    return nullptr;
}

// Unlike `get`, hands out a member written as null.
const json::Value& Record::need(std::string_view key) const {
    for (const auto& [name, member] : members_)
        if (name == key && member != nullptr) return *member;
    fail("missing field `" + std::string(key) + "`", *whole_);
}

std::string Record::text(std::string_view key) const { return read_text(need(key)); }
std::uint64_t Record::u64(std::string_view key) const { return read_u64(need(key)); }
double Record::number(std::string_view key) const { return read_number(need(key)); }
bool Record::boolean(std::string_view key) const { return read_bool(need(key)); }

// The `opt_` readers give none for an absent or null member, but a value of the wrong type still
// throws.
std::optional<std::uint64_t> Record::opt_u64(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_u64(*value)) : std::nullopt;
}
std::optional<double> Record::opt_number(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_number(*value)) : std::nullopt;
}
std::optional<bool> Record::opt_boolean(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_bool(*value)) : std::nullopt;
}
std::optional<std::string> Record::opt_text(std::string_view key) const {
    const json::Value* value = get(key);
    return value ? std::optional(read_text(*value)) : std::nullopt;
}

std::string read_text(const json::Value& value) {
    if (!value.is_string()) fail("invalid type: " + found(value) + ", expected a string", value);
    return value.get<std::string>();
}

std::uint64_t read_u64(const json::Value& value) {
    // Tested first because values above the signed maximum are held as unsigned and would turn
    // negative if read as signed.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A value built in code rather than read holds a non-negative integer as signed.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (value.is_number_integer()) fail("invalid value: " + found(value) + ", expected u64", value);
    fail("invalid type: " + found(value) + ", expected u64", value);
}

std::uint32_t read_u32(const json::Value& value) {
    // 4294967295 passes and 4294967296 doesn't. An unsigned value too large for the signed type
    // reads as negative here, so it is refused as well.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xffffffffll)
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    if (value.is_number_integer()) fail("invalid value: " + found(value) + ", expected u32", value);
    fail("invalid type: " + found(value) + ", expected u32", value);
}

double read_number(const json::Value& value) {
    // Integers pass too: 5 reads as 5.0.
    if (!value.is_number()) fail("invalid type: " + found(value) + ", expected f64", value);
    return value.get<double>();
}

bool read_bool(const json::Value& value) {
    if (!value.is_boolean()) fail("invalid type: " + found(value) + ", expected a boolean", value);
    return value.get<bool>();
}

// Takes a variant as a plain string or as an object whose single member is null, so "peak" and
// {"peak": null} read alike. The result is an index into `names`, whose order the caller relies
// on.
std::size_t read_variant(const json::Value& value, std::string_view what, const std::vector<std::string_view>& names) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        fail("invalid type: " + found(value) + ", expected " + std::string(what), value);
    }
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) fail("unknown variant `" + name + "`, expected " + expected_names(names), value);
    return static_cast<std::size_t>(it - names.begin());
}

}  // namespace zov::sweep_tune
