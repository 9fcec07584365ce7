// Percent-decoding of path parts.

#include <gtest/gtest.h>

#include <utility>

#include "zov/http/percent.h"

namespace zov {
namespace {
namespace percent_test {

// A plus stays a plus here, unlike in form queries. "%-1" and "%+F" are refused because a sign is
// not a hex digit; "%c3" decodes to a lone lead byte, and "%ed%a0%80" and "%c0%af" to a surrogate
// and an overlong slash, none of them valid UTF-8.
TEST(Percent, UnescapeDecodesPercentEscapesIntoUtf8) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"a%20b", "a b"},       {"a+b", "a+b"},         {"%41%42", "AB"},     {"%c3%a9", "\xC3\xA9"},
        {"", ""},               {"%4", std::nullopt},   {"%", std::nullopt},  {"a%", std::nullopt},
        {"%zz", std::nullopt},  {"%-1", std::nullopt},  {"%+F", std::nullopt}, {"%c3", std::nullopt},
        {"%ed%a0%80", std::nullopt}, {"%c0%af", std::nullopt}, {"BuiltIn%3ASpeaker", "BuiltIn:Speaker"},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(unescape(text), decoded) << text;
}

}  // namespace percent_test
}  // namespace
}  // namespace zov
