#pragma once
// Checks of the wire records: a JSON text decodes to the expected value and encodes back
// to the expected JSON (compared as JSON, key order aside), or is refused.

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/json/coding.h"

namespace korvel::app::testing {

inline nlohmann::json plain(std::string_view text) {
    return nlohmann::json::parse(text);
}

// `in` decodes to `expected` and re-encodes to `out`.
template <class T>
void roundTrips(std::string_view in, const T& expected, std::string_view out) {
    SCOPED_TRACE(std::string(in));
    T value{};
    try {
        value = json::decode<T>(in);
    } catch (const json::CodingError& e) {
        ADD_FAILURE() << "refused: " << e.what();
        return;
    }
    EXPECT_TRUE(value == expected);
    EXPECT_EQ(plain(json::encode(value)), plain(out));
}

// `value` encodes to `out`.
template <class T>
void encodes(const T& value, std::string_view out) {
    EXPECT_EQ(plain(json::encode(value)), plain(out)) << out;
}

// `in` is refused; the error names `place` when given.
template <class T>
void refuses(std::string_view in, std::string_view place = {}) {
    try {
        (void)json::decode<T>(in);
        ADD_FAILURE() << "decoded: " << in;
    } catch (const json::CodingError& e) {
        if (!place.empty()) {
            EXPECT_NE(std::string(e.what()).find(place), std::string::npos) << e.what();
        }
    }
}

}  // namespace korvel::app::testing
