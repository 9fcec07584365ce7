/*
 * Builds the pop-up's entries from the preset groups and matches the current settings to a preset.
 * The face's title, the tick and the tooltip each ask TonePreset::matching anew, so no choice is
 * stored here; the tooltip alone waits for refresh.
 */
#include "app/ui/panel/tone_start_from.h"

#include "app/client/app_message.h"
#include "app/store/sound_cards.h"
#include "app/ui/kit/text/say.h"

namespace korvel::app {

std::vector<ui::PopUpEntry> ToneStartFromItems::entries(std::function<void(const TonePreset&)> choose,
                                                        const TonePreset* picked) {
    std::vector<ui::PopUpEntry> out;
    for (const TonePresetGroup& group : tonePresetGroups()) {
        out.push_back(ui::PopUpEntry::heading(say(group.title)));
        for (const TonePreset& preset : group.presets) {
            ui::PopUpItem item;
            item.title = say(preset.name);
            // Compared by the untranslated name, so two presets sharing a name would both be
            // ticked.
            item.ticked = picked && picked->name == preset.name;
            item.help = say(preset.help);
            // The action owns copies of the callback and the preset, so it can run after this loop
            // has ended.
            item.action = [choose, preset] {
                if (choose) choose(preset);
            };
            out.push_back(ui::PopUpEntry::item(std::move(item)));
        }
    }
    return out;
}

// The base is built before tone_ exists, so its callbacks capture their own copies of `tone`; the
// parameter is moved into the member afterwards.
ToneStartFrom::ToneStartFrom(std::function<ToneSettings()> tone, std::function<void(const TonePreset&)> choose,
                             QWidget* parent)
    : ui::PopUpListButton(
          say("Start from"),
          [tone] {
              const TonePreset* matched = TonePreset::matching(tone());
              return matched ? say(matched->name) : say("Custom");
          },
          [tone, choose] { return ToneStartFromItems::entries(choose, TonePreset::matching(tone())); },
          Look::field(ui::PopUpStyle::Size::regular), ui::Theme::Menu::width, parent),
      tone_(std::move(tone)) {
    setObjectName("tone.start-from");
    setSteadyTitles(names());
    refresh();
}

std::vector<QString> ToneStartFrom::names() {
    std::vector<QString> out;
    for (const TonePreset& preset : TonePreset::all()) out.push_back(say(preset.name));
    out.push_back(say("Custom"));
    return out;
}

void ToneStartFrom::refresh() {
    const TonePreset* matched = TonePreset::matching(tone_());
    // With no match the tooltip is emptied, so the previous preset's help does not linger.
    setToolTip(matched ? say(matched->help) : QString());
    update();
}

}  // namespace korvel::app
