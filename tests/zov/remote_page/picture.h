#pragma once
// What a page looks like against a reviewed picture in tests/fixtures/remote-page.

#include <string>

#include <gtest/gtest.h>

namespace korvel::testing {

// The rendered page against the reviewed picture `name` in tests/fixtures/remote-page:
// the same size, and at most 1% of the pixels off by more than a little in any channel
// (font smoothing may differ between browser builds). KORVEL_UPDATE_PICTURES=1 writes
// the rendering as the new reference instead; a mismatch leaves the rendering beside
// the test for review.
::testing::AssertionResult looks_like(const std::string& png, const std::string& name);

}  // namespace korvel::testing
