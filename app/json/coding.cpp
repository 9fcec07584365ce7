/*
 * Holds the non-template part of the JSON coding: places in a value, the errors that name them,
 * and the plain types' readers and writers. Readers check the kind first and end in `fail`, which
 * throws `CodingError`, so a mismatch never yields a default value.
 */
#include "app/json/coding.h"

namespace korvel::app::json {

Path Path::member(std::string_view key) const {
    // No dot is put before a key at the top: member "bands", element 1, member "gain" give
    // "bands", "bands[1]", "bands[1].gain".
    return Path(text_.empty() ? std::string(key) : text_ + "." + std::string(key));
}

Path Path::element(std::size_t index) const { return Path(text_ + "[" + std::to_string(index) + "]"); }

std::string Path::where() const { return text_.empty() ? std::string("the top") : text_; }

void fail(const Path& path, std::string_view problem) {
    throw CodingError(std::string(problem) + " at " + path.where());
}

void wrongKind(const Value& value, std::string_view expected, const Path& path) {
    fail(path, "expected " + std::string(expected) + ", found " + std::string(korvel::json::kind_name(value)));
}

bool Coding<bool>::read(const Value& v, const Path& path) {
    // Nothing is coerced: the number 1 and the string "true" both fail here.
    if (!v.is_boolean()) wrongKind(v, "a Boolean", path);
    return v.get<bool>();
}

Value Coding<bool>::write(bool b, const Path&) { return Value(b); }

std::string Coding<std::string>::read(const Value& v, const Path& path) {
    if (!v.is_string()) wrongKind(v, "a string", path);
    return v.get<std::string>();
}

Value Coding<std::string>::write(const std::string& s, const Path&) { return Value(s); }

Value Coding<Value>::read(const Value& v, const Path&) { return v; }

Value Coding<Value>::write(const Value& v, const Path&) { return v; }

Value replyValue(std::string_view text) {
    try {
        return korvel::json::parse(text);
    } catch (const korvel::json::Error& e) {
        // Rethrown as `CodingError`, so callers of `decode` meet one error type for malformed text
        // and mismatched values.
        throw CodingError(std::string("the reply is not JSON: ") + e.what());
    }
}

}  // namespace korvel::app::json
