// The appearance choice: read from the defaults, applied through the hook, and held by
// the variable that forces one for the run.
#include <gtest/gtest.h>

#include "app/desktop/appearance.h"

namespace korvel::app {
namespace {
namespace appearance_test {

using Choice = AppearanceSetting::Choice;

TEST(Appearance, ReadFromTheDefaults) {
    MemoryDefaults defaults;
    // With no stored value the choice falls back to the system's, so a fresh install forces
    // nothing.
    EXPECT_EQ(AppearanceSetting::fromDefaults(defaults), Choice::system);
    for (auto [raw, choice] : {std::pair{"light", Choice::light}, std::pair{"dark", Choice::dark},
                               std::pair{"Dark", Choice::system}, std::pair{"", Choice::system}}) {
        // Matching is exact: "Dark" with a capital and the empty string both read as system, as
        // would a word nobody knows.
        defaults.set("appearance", raw);
        EXPECT_EQ(AppearanceSetting::fromDefaults(defaults), choice) << raw;
    }
    // A value of another type, here a number, is not an error and also reads as system.
    defaults.set("appearance", 3);
    EXPECT_EQ(AppearanceSetting::fromDefaults(defaults), Choice::system);
}

TEST(Appearance, TheSystemIsNoAppearanceAndAForcedOneHolds) {
    std::vector<std::optional<Choice>> handed;
    // The hook is static and the lambda below captures a local by reference, so the old one must
    // be put back before the test returns.
    auto previous = AppearanceSetting::set;
    AppearanceSetting::set = [&](std::optional<Choice> c) { handed.push_back(c); };
    // A forced choice left standing would replace both choices applied next.
    AppearanceSetting::launchForced.reset();
    AppearanceSetting::apply(Choice::light);
    AppearanceSetting::apply(Choice::system);
    EXPECT_EQ(handed, (std::vector<std::optional<Choice>>{Choice::light, std::nullopt}));
    handed.clear();
    for (auto [variable, forced] : {std::pair{"dark", Choice::dark}, std::pair{"bright", Choice::light}}) {
        // For "dark", applying system and then light hands over dark twice; "bright" forces light,
        // and applying dark cannot undo it.
        AppearanceSetting::launchForced = AppearanceSetting::forcedBy(std::string(variable));
        AppearanceSetting::apply(Choice::system);
        AppearanceSetting::apply(forced == Choice::dark ? Choice::light : Choice::dark);
        EXPECT_EQ(handed, (std::vector<std::optional<Choice>>{forced, forced})) << variable;
        handed.clear();
    }
    EXPECT_EQ(AppearanceSetting::forcedBy(std::nullopt), std::nullopt);
    AppearanceSetting::launchForced.reset();
    AppearanceSetting::set = previous;
}

}  // namespace appearance_test
}  // namespace
}  // namespace korvel::app
