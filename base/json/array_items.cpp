#include "base/json/array_items.h"

#include <string>

#include <simdjson.h>

namespace korvel::json {

std::optional<std::vector<std::string_view>> array_items(std::string_view text) {
    namespace od = simdjson::ondemand;
    // The reader wants room after the text; the views point into this copy until the end,
    // then are moved back onto `text` by their offsets.
    const simdjson::padded_string padded(text);
    od::parser parser;
    od::document doc;
    if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) return std::nullopt;
    const char* base = padded.data();
    // Nothing but white space may follow the array: its extent first, then its items.
    {
        od::array whole;
        std::string_view raw;
        if (doc.get_array().get(whole) != simdjson::SUCCESS || whole.raw_json().get(raw) != simdjson::SUCCESS)
            return std::nullopt;
        const std::size_t after = static_cast<std::size_t>(raw.data() - base) + raw.size();
        if (text.find_first_not_of(" \t\n\r", after) != std::string_view::npos) return std::nullopt;
        doc.rewind();
    }
    od::array items;
    if (doc.get_array().get(items) != simdjson::SUCCESS) return std::nullopt;
    std::vector<std::string_view> out;
    for (auto item : items) {
        od::value value;
        if (item.get(value) != simdjson::SUCCESS) return std::nullopt;
        od::json_type type;
        if (value.type().get(type) != simdjson::SUCCESS) return std::nullopt;
        std::string_view raw;
        simdjson::error_code error = simdjson::SUCCESS;
        if (type == od::json_type::object) {
            od::object object;
            error = value.get_object().get(object);
            if (!error) error = object.raw_json().get(raw);
        } else if (type == od::json_type::array) {
            od::array inner;
            error = value.get_array().get(inner);
            if (!error) error = inner.raw_json().get(raw);
        } else {
            raw = value.raw_json_token();
        }
        if (error) return std::nullopt;
        out.emplace_back(text.data() + (raw.data() - base), raw.size());
    }
    return out;
}

}  // namespace korvel::json
