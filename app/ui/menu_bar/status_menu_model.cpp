/*
 * Turns the application's state into one tree of entries: `entries` lays out the top level and
 * takes the Presets and Output submenus from `presetEntries` and `outputEntries`. Fixed wording
 * passes through `localized`, while preset and device names go in as they are. An entry carries
 * its action as a value, so building the tree carries nothing out. No state is kept between calls,
 * so ticks, subtitles and disabled entries follow from the arguments alone.
 */
#include "app/ui/menu_bar/status_menu_model.h"

#include "app/client/app_message.h"
#include "app/support/format.h"

namespace korvel::app {

// Written out because `Entry` is still incomplete where `Item` is declared. Comparing `submenu`
// compares the entries below it in turn, so two whole trees can be compared. A field added to
// `Item` has to be added here too, or a difference in it goes unnoticed.
bool StatusMenuModel::Item::operator==(const Item& other) const {
    return title == other.title && subtitle == other.subtitle && action == other.action && ticked == other.ticked &&
           enabled == other.enabled && key == other.key && submenu == other.submenu;
}

namespace {

using Entry = StatusMenuModel::Entry;
using Item = StatusMenuModel::Item;
using Command = StatusMenuModel::Command;

Entry item(const std::string& english, std::optional<StatusMenuModel::Action> action, bool enabled = true,
           std::string key = {}) {
    Item made;
    made.title = localized(english);
    made.action = std::move(action);
    made.enabled = enabled;
    made.key = std::move(key);
    return Entry{made};
}

Entry separator() { return Entry{StatusMenuModel::Separator{}}; }

Entry withSubmenu(const std::string& english, std::vector<Entry> submenu) {
    // `action` stays empty: this item opens its submenu and has nothing to carry out itself.
    Item made;
    made.title = localized(english);
    made.submenu = std::move(submenu);
    return Entry{made};
}

}  // namespace

// `sweepTune` and `updates` only enable or disable their entries, which keep their place either
// way.
std::vector<Entry> StatusMenuModel::entries(bool enabled, const PresetList& presets, const std::string& playing,
                                            const std::vector<Output>& outputs, std::optional<std::uint32_t> current,
                                            bool sweepTune, bool updates) {
    Entry eq = item("EQ On", Command::toggleEQ);
    // `item` always makes an `Item`, so this `std::get` cannot throw.
    std::get<Item>(eq.value).ticked = enabled;
    Entry tips = item("Show Tips Again", Command::showTipsAgain);
    std::get<Item>(tips.value).subtitle = localized("Brings back the one-time tips");
    return {
        eq,
        separator(),
        withSubmenu("Presets", presetEntries(presets, playing)),
        withSubmenu("Output", outputEntries(outputs, current)),
        separator(),
        item("Measure Room…", Command::measureRoom),
        item("Sweep Tune…", Command::sweepTune, sweepTune),
        item("Plugins…", Command::plugins),
        separator(),
        item("Settings…", Command::settings, true, ","),
        withSubmenu("Help", {item("korvel Help", Command::help), item("Contact Us", Command::contact),
                             item("Export Diagnostics…", Command::exportDiagnostics), separator(), tips}),
        separator(),
        item("About korvel", Command::about),
        item("Check for Updates…", Command::checkForUpdates, updates),
        item("Quit korvel", Command::quit, true, "q"),
    };
}

std::vector<Entry> StatusMenuModel::presetEntries(const PresetList& presets, const std::string& playing) {
    // With no preset found for `playing`, the menu falls back to the parametric ones.
    const Preset* played = presets.find(playing);
    const Kind kind = played ? played->kind : Kind::parametric;
    std::vector<Entry> out{Entry{Header{localized(kind == Kind::graphic ? "10-band presets" : "Parametric presets")}}};
    // Two passes group the presets and keep the list's order within each group: own A, built-in B,
    // own C, built-in D come out as B, D, A, C.
    for (bool builtin : {true, false})
        for (const Preset& p : presets) {
            if (p.kind != kind || p.builtin != builtin) continue;
            Item made;
            made.title = p.name;
            made.action = SelectPreset{p.id};
            made.ticked = p.id == playing;
            out.push_back(Entry{made});
        }
    out.push_back(separator());
    out.push_back(item("Save Current as Preset…", Command::saveAsPreset));
    out.push_back(item("Manage Presets…", Command::managePresets));
    return out;
}

std::vector<Entry> StatusMenuModel::outputEntries(const std::vector<Output>& outputs, std::optional<std::uint32_t> current) {
    if (outputs.empty()) return {item("No Outputs", std::nullopt, false)};
    std::vector<Entry> out;
    for (const Output& o : outputs) {
        Item made;
        made.title = o.name;
        made.action = SelectOutput{o.id};
        // An empty `current` equals no id, not even 0, so nothing is ticked when the current
        // output is unknown.
        made.ticked = current == o.id;
        if (made.ticked) made.subtitle = o.format;
        out.push_back(Entry{made});
    }
    return out;
}

std::string StatusMenuModel::format(double rate, std::optional<int> bits, std::optional<int> channels,
                                    const QLocale& locale) {
    // Unknown parts are left out with their dot: no bits and 6 channels give the rate, then " · 6
    // channels".
    std::string line = Format::hz(rate, false, locale);
    if (bits) line += " · " + std::to_string(*bits) + localized("-bit");
    if (channels) {
        line += " · ";
        if (*channels == 2)
            line += localized("stereo");
        else if (*channels == 1)
            line += localized("mono");
        else
            line += AppMessage::filled("%@ channels", {std::to_string(*channels)}).text;
    }
    return line;
}

}  // namespace korvel::app
