/*
 * Checks that `pathSegment` escapes a value byte by byte so that it stays one segment of a URL
 * path, and that it throws for the three values no escaping can keep as a segment.
 */
#include "app/client/path_segment.h"

#include <stdexcept>

#include <gtest/gtest.h>

using korvel::app::pathSegment;

TEST(PathSegment, EscapesEverythingButUnreservedCharacters) {
    struct Case {
        std::string value, encoded;
    } cases[] = {
        {"flat", "flat"},
        {"Preset-1_a.b~c", "Preset-1_a.b~c"},
        {"a/b", "a%2Fb"},
        {"../state", "..%2Fstate"},
        {"...", "..."},
        {"x?y#z", "x%3Fy%23z"},
        {"50%", "50%25"},
        {"my preset+1", "my%20preset%2B1"},
        {"BuiltInSpeakerDevice:0,1", "BuiltInSpeakerDevice%3A0%2C1"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"\xFF", "%FF"},  // not UTF-8: still escaped byte for byte, never passed raw
    };
    for (const auto& c : cases) EXPECT_EQ(pathSegment(c.value), c.encoded) << c.value;
    // Dots are unreserved, so "." and ".." would come out unchanged and be resolved as steps in
    // the path.
    for (const char* refused : {"", ".", ".."}) EXPECT_THROW(pathSegment(refused), std::invalid_argument) << refused;
}
