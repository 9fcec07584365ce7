#include "base/json/around_array.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json/nearest_double.h"
#include "base/json/simd_read.h"

namespace korvel::json {
namespace {

namespace od = simdjson::ondemand;
using simdjson::SUCCESS;

using Members = std::vector<std::pair<std::string, Value>>;

// Sorts the members as the event reader gives them; false when a name came twice.
bool sorted_once(Members& members) {
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return std::adjacent_find(members.begin(), members.end(),
                              [](const auto& a, const auto& b) { return a.first == b.first; }) == members.end();
}

Value object_of(Members& members) {
    Value out = Value::object();
    auto& placed = out.get_ref<Value::object_t&>();
    placed.reserve(members.size());
    for (auto& [k, v] : members) placed.emplace_back(std::move(k), std::move(v));
    return out;
}

// Reads a value into a Value as the event reader builds it, to its end. Any member
// repeated, or nesting past the limit, gives up; the event reader then says why.
class OnDemandTree {
public:
    explicit OnDemandTree(const ReadLimits& limits) : limits_(limits) {}

    bool build(od::value& value, std::size_t depth, Value& out) {
        od::json_type type{};
        if (value.type().get(type) != SUCCESS) return false;
        switch (type) {
        case od::json_type::array: return build_array(value, depth, out);
        case od::json_type::object: return build_object(value, depth, out);
        case od::json_type::number: {
            // Figures through `read_double`: the parser's own number of that kind is not
            // always the nearest double, nor always set at all, past 18 digits.
            od::number_type kind{};
            if (value.get_number_type().get(kind) != SUCCESS) return false;
            if (kind == od::number_type::floating_point_number) {
                double d = 0.0;
                if (!read_double(value, d)) return false;
                out = Value(d);
                return true;
            }
            od::number n;
            if (value.get_number().get(n) != SUCCESS) return false;
            switch (n.get_number_type()) {
            case od::number_type::signed_integer: {
                const std::int64_t i = n.get_int64();
                // The event reader gives a non-negative integer the unsigned kind.
                if (i >= 0)
                    out = Value(static_cast<Value::number_unsigned_t>(i));
                else
                    out = Value(static_cast<Value::number_integer_t>(i));
                return true;
            }
            case od::number_type::unsigned_integer:
                out = Value(static_cast<Value::number_unsigned_t>(n.get_uint64()));
                return true;
            case od::number_type::floating_point_number: return false;
            }
            return false;
        }
        case od::json_type::string: {
            std::string_view s;
            if (value.get_string().get(s) != SUCCESS) return false;
            out = Value(std::string(s));
            return true;
        }
        case od::json_type::boolean: {
            bool b = false;
            if (value.get_bool().get(b) != SUCCESS) return false;
            out = Value(b);
            return true;
        }
        case od::json_type::null: {
            bool null = false;
            if (value.is_null().get(null) != SUCCESS || !null) return false;
            out = Value(nullptr);
            return true;
        }
        }
        return false;
    }

private:
    bool build_array(od::value& value, std::size_t depth, Value& out) {
        if (depth >= limits_.max_depth) return false;
        od::array array;
        if (value.get_array().get(array) != SUCCESS) return false;
        out = Value::array();
        auto& elements = out.get_ref<Value::array_t&>();
        for (auto item : array) {
            od::value element;
            if (std::move(item).get(element) != SUCCESS) return false;
            elements.emplace_back();
            if (!build(element, depth + 1, elements.back())) return false;
        }
        return true;
    }

    bool build_object(od::value& value, std::size_t depth, Value& out) {
        if (depth >= limits_.max_depth) return false;
        if (frames_.size() <= depth) frames_.resize(depth + 1);
        // A deque: frames deeper down are added while this one is held.
        Members& members = frames_[depth];
        members.clear();
        od::object object;
        if (value.get_object().get(object) != SUCCESS) return false;
        for (auto item : object) {
            od::field field;
            std::string_view key;
            if (std::move(item).get(field) != SUCCESS || field.unescaped_key().get(key) != SUCCESS) return false;
            members.emplace_back(std::string(key), Value());
            if (!build(field.value(), depth + 1, members.back().second)) return false;
        }
        if (!sorted_once(members)) return false;
        out = object_of(members);
        return true;
    }

    ReadLimits limits_;
    std::deque<Members> frames_;  // one per depth
};

// Whether nothing but white space follows the root, read to its end: the raw text of a
// document read through runs up to the next token, which is the text's end when there
// is none.
bool at_text_end(od::document& document, std::string_view text) {
    std::string_view raw;
    return document.raw_json().get(raw) == SUCCESS && raw.data() + raw.size() == text.data() + text.size();
}

}  // namespace

bool read_scalar_through(od::value& value) {
    od::json_type type{};
    if (value.type().get(type) != SUCCESS) return false;
    switch (type) {
    case od::json_type::number: {
        od::number n;
        return value.get_number().get(n) == SUCCESS;
    }
    case od::json_type::string: {
        std::string_view s;
        return value.get_string().get(s) == SUCCESS;
    }
    case od::json_type::boolean: {
        bool b = false;
        return value.get_bool().get(b) == SUCCESS;
    }
    case od::json_type::null: {
        bool null = false;
        return value.is_null().get(null) == SUCCESS && null;
    }
    case od::json_type::array:
    case od::json_type::object: return false;
    }
    return false;
}

std::optional<Value> read_around_array(std::string_view text, const ReadLimits& limits, std::string_view key,
                                       const ArrayReader& elements, std::size_t readable_past_end) {
    if (!quick_reader_may_take(text) || limits.last_repeat_wins || limits.max_depth < 2) return std::nullopt;
    // A copy of a large text is fresh memory as large again, each page of it a fault.
    simdjson::padded_string copy;
    simdjson::padded_string_view view;
    if (readable_past_end >= kQuickReadPadding) {
        view = simdjson::padded_string_view(text.data(), text.size(), text.size() + readable_past_end);
    } else {
        copy = simdjson::padded_string(text);
        view = copy;
    }
    od::parser parser;
    od::document document;
    od::object root;
    if (parser.iterate(view).get(document) != SUCCESS || document.get_object().get(root) != SUCCESS)
        return std::nullopt;
    Members members;
    bool found = false;
    OnDemandTree builder(limits);
    for (auto item : root) {
        od::field field;
        std::string_view name;
        if (std::move(item).get(field) != SUCCESS || field.unescaped_key().get(name) != SUCCESS) return std::nullopt;
        members.emplace_back(std::string(name), Value());
        if (name != key) {
            if (!builder.build(field.value(), 1, members.back().second)) return std::nullopt;
            continue;
        }
        // The array's reader takes it where it lies: a second one is refused here rather
        // than read.
        od::array array;
        if (found || field.value().get_array().get(array) != SUCCESS || !elements(array)) return std::nullopt;
        found = true;
        members.back().second = Value::array();
    }
    if (!found || !at_text_end(document, view) || !sorted_once(members)) return std::nullopt;
    return object_of(members);
}

}  // namespace korvel::json
