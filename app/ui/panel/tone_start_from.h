#pragma once
// The tone card's "Start from" pop-up: it shows the built-in starting point the settings
// equal ("Custom" when none), lists the starting points in their groups, and picking one
// replaces the settings with it. Its face is as wide as the widest name, so it never
// changes width. Main thread only.

#include <functional>
#include <vector>

#include "app/ui/kit/popup/popup_list_button.h"
#include "app/wire/tone.h"

namespace korvel::app {

struct ToneStartFromItems {
    // A heading per group, then its starting points; the matched one ticked.
    static std::vector<ui::PopUpEntry> entries(std::function<void(const TonePreset&)> choose, const TonePreset* picked);
};

class ToneStartFrom final : public ui::PopUpListButton {
public:
    ToneStartFrom(std::function<ToneSettings()> tone, std::function<void(const TonePreset&)> choose,
                  QWidget* parent = nullptr);
    // The names of every starting point, then "Custom".
    static std::vector<QString> names();
    // Follows the settings: the face's help is the matched starting point's.
    void refresh();

private:
    std::function<ToneSettings()> tone_;
};

}  // namespace korvel::app
