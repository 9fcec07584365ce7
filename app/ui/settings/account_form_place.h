#pragma once
// Where the account form is shown: a page of the first-run window, or a box of the
// settings window's Account tab. The two differ in the size of the fields and code tiles
// and in how their lines are aligned; what the form asks and does is the same.

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::settings {

enum class AccountFormPlace { onboarding, settings };

// The measures of one placement, in points.
struct AccountFormMeasures {
    double field;       // a text field's height
    double radius;      // its corners
    double fieldText;   // its font size
    double fieldInset;  // its text's inset at either side
    double tileWidth;   // a code tile
    double tileHeight;
    double tileText;    // a code digit's size
};

constexpr AccountFormMeasures measuresOf(AccountFormPlace place) {
    namespace Theme = ui::Theme;
    if (place == AccountFormPlace::onboarding)
        return {40, Theme::Radius::well, Theme::TextSize::title, 13, 32, 40, 20};
    return {26, Theme::Radius::control, Theme::TextSize::body, 8, 30, 38, 18};
}

}  // namespace korvel::app::settings
