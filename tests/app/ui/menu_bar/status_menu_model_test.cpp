// The status menu as plain values: its fixed items and their order, the Presets list of
// the playing preset's kind (built-in ones first), the Output list with the format line on
// the ticked output only, and the format line itself, compared whole.
#include <gtest/gtest.h>

#include "app/ui/menu_bar/status_menu_model.h"

namespace korvel::app {
namespace {
namespace status_menu_model_test {

using Model = StatusMenuModel;
using Entry = Model::Entry;
using Item = Model::Item;
using Command = Model::Command;

// The defaults describe a plain working entry: enabled, unticked, with no subtitle and no key. An
// action of nullopt is for rows that run nothing themselves, which are the parents of submenus and
// the "No Outputs" placeholder.
Entry item(std::string title, std::optional<Model::Action> action, bool ticked = false, bool enabled = true,
           std::optional<std::string> subtitle = std::nullopt, std::string key = {}) {
    Item made;
    made.title = std::move(title);
    made.subtitle = std::move(subtitle);
    made.action = std::move(action);
    made.ticked = ticked;
    made.enabled = enabled;
    made.key = std::move(key);
    return Entry{made};
}
Entry header(std::string text) { return Entry{Model::Header{std::move(text)}}; }
Entry separator() { return Entry{Model::Separator{}}; }
// The title carries the name while the action carries the id, so a mix-up of the two in the model
// fails the comparison.
Entry preset(const std::string& name, const std::string& id, bool ticked = false) {
    return item(name, Model::SelectPreset{id}, ticked);
}
Preset made(std::string id, Kind kind, bool builtin) {
    Preset p;
    // The name has to be built before the id is moved into the preset on the next line; in the
    // other order it would be read from a moved-from string.
    p.name = "Name of " + id;
    p.id = std::move(id);
    p.kind = kind;
    p.builtin = builtin;
    return p;
}
// What closes every Presets list.
std::vector<Entry> withCommands(std::vector<Entry> entries) {
    entries.push_back(separator());
    entries.push_back(item("Save Current as Preset…", Command::saveAsPreset));
    entries.push_back(item("Manage Presets…", Command::managePresets));
    return entries;
}

// A user's parametric preset listed before a built-in one, and graphic ones of both kinds.
const std::vector<Preset> mixed{made("mine", Kind::parametric, false), made("flat", Kind::parametric, true),
                                made("my-bands", Kind::graphic, false), made("ten", Kind::graphic, true),
                                made("rock", Kind::graphic, true)};

// Built-ins come first, but within each group the given order stays. With "rock" playing, the
// input my-bands, ten, rock becomes ten, rock, my-bands, and both parametric presets drop out. An
// id that matches no preset falls back to the parametric list with nothing ticked, and an empty
// list still keeps its header and the closing commands.
TEST(StatusMenuModel, ThePresetsListShowsThePlayingKindWithBuiltInsFirst) {
    struct Case {
        const char* what;
        std::vector<Preset> presets;
        std::string playing;
        std::vector<Entry> listed;
    };
    const Case cases[] = {
        {"a parametric preset plays", mixed, "mine",
         withCommands({header("Parametric presets"), preset("Name of flat", "flat"),
                       preset("Name of mine", "mine", true)})},
        {"a graphic preset plays", mixed, "rock",
         withCommands({header("10-band presets"), preset("Name of ten", "ten"), preset("Name of rock", "rock", true),
                       preset("Name of my-bands", "my-bands")})},
        {"the playing id names no preset", mixed, "gone",
         withCommands({header("Parametric presets"), preset("Name of flat", "flat"), preset("Name of mine", "mine")})},
        {"no presets at all", {}, "mine", withCommands({header("Parametric presets")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entries are compared whole and in order, so an extra row, a stray tick or a subtitle
        // fails here as surely as a missing preset.
        EXPECT_EQ(Model::presetEntries(c.presets, c.playing), c.listed);
    }
}

TEST(StatusMenuModel, TheOutputListTicksTheSystemsOutputAndGivesOnlyItItsFormat) {
    const std::vector<Model::Output> two{{7, "Speakers", "48 kHz · stereo"}, {9, "USB DAC", std::nullopt}};
    struct Case {
        const char* what;
        std::vector<Model::Output> outputs;
        // No current output and a current id outside the list are separate cases, nullopt and 3,
        // yet both have to leave every row unticked and without a format.
        std::optional<std::uint32_t> current;
        std::vector<Entry> listed;
    };
    // With 7 current, Speakers gets the tick and its format as subtitle. With 9 current the tick
    // moves to USB DAC, which has no format to show, and the one Speakers has must not appear. An
    // empty list gives one disabled row, even though 7 is named as current.
    const Case cases[] = {
        {"no outputs", {}, 7, {item("No Outputs", std::nullopt, false, false)}},
        {"the current one has a format", two, 7,
         {item("Speakers", Model::SelectOutput{7}, true, true, "48 kHz · stereo"),
          item("USB DAC", Model::SelectOutput{9})}},
        {"the current one has none", two, 9,
         {item("Speakers", Model::SelectOutput{7}), item("USB DAC", Model::SelectOutput{9}, true)}},
        {"no current output", two, std::nullopt,
         {item("Speakers", Model::SelectOutput{7}), item("USB DAC", Model::SelectOutput{9})}},
        {"the current one is not listed", two, 3,
         {item("Speakers", Model::SelectOutput{7}), item("USB DAC", Model::SelectOutput{9})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Model::outputEntries(c.outputs, c.current), c.listed);
    }
}

TEST(StatusMenuModel, TheMenuIsAlwaysTheSameFifteenEntriesWithTheStateOnlyInTicksAndEnabling) {
    const std::vector<Model::Output> one{{4, "Speakers", "44.1 kHz · stereo"}};
    // The three flags make eight combinations, and each is checked against a full menu, so no flag
    // can add, drop or move an entry.
    for (bool on : {true, false})
        for (bool sweepTune : {true, false})
            for (bool updates : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "on " << on << ", sweep tune " << sweepTune << ", updates " << updates);
                Entry presets = item("Presets", std::nullopt);
                // The submenu comes from the model's own builder, so this test checks only that
                // the list is hung under the right entry; the preset test above checks what it
                // contains. The Output submenu below is built the same way. The get throws if the
                // entry holds a header or separator instead of an item.
                std::get<Item>(presets.value).submenu = Model::presetEntries(mixed, "mine");
                Entry outputs = item("Output", std::nullopt);
                std::get<Item>(outputs.value).submenu = Model::outputEntries(one, 4);
                Entry help = item("Help", std::nullopt);
                // Unlike the two lists above, the Help submenu is written out, so its titles,
                // order and the one subtitle are checked here.
                std::get<Item>(help.value).submenu = std::vector<Entry>{
                    item("korvel Help", Command::help), item("Contact Us", Command::contact),
                    item("Export Diagnostics…", Command::exportDiagnostics), separator(),
                    item("Show Tips Again", Command::showTipsAgain, false, true, "Brings back the one-time tips")};
                // The flags land in different places: "on" is the tick of the first entry, while
                // "sweepTune" and "updates" fill the enabled argument after an explicit false for
                // the tick. Swapping those two arguments would still compile, since both are bool.
                const std::vector<Entry> expected{
                    item("EQ On", Command::toggleEQ, on),
                    separator(),
                    presets,
                    outputs,
                    separator(),
                    item("Measure Room…", Command::measureRoom),
                    item("Sweep Tune…", Command::sweepTune, false, sweepTune),
                    item("Plugins…", Command::plugins),
                    separator(),
                    item("Settings…", Command::settings, false, true, std::nullopt, ","),
                    help,
                    separator(),
                    item("About korvel", Command::about),
                    item("Check for Updates…", Command::checkForUpdates, false, updates),
                    item("Quit korvel", Command::quit, false, true, std::nullopt, "q"),
                };
                EXPECT_EQ(Model::entries(on, mixed, "mine", one, 4, sweepTune, updates), expected);
            }
}

// The rate is shown in kilohertz with a decimal only where needed: 48000 gives 48, 44100 gives
// 44.1. One channel reads mono, two stereo, and 8 is written as a number.
TEST(StatusMenuModel, TheFormatLineJoinsRateDepthAndChannelsWithMiddleDots) {
    struct Case {
        double rate;
        // A missing value drops its part together with the dot before it, so a rate alone gives
        // just "32 kHz".
        std::optional<int> bits, channels;
        std::string line;
    };
    const Case cases[] = {
        {48000, 24, 2, "48 kHz · 24-bit · stereo"},
        {44100, std::nullopt, 2, "44.1 kHz · stereo"},
        {96000, 32, 1, "96 kHz · 32-bit · mono"},
        {48000, std::nullopt, 1, "48 kHz · mono"},
        {192000, 24, 8, "192 kHz · 24-bit · 8 channels"},
        {88200, 16, std::nullopt, "88.2 kHz · 16-bit"},
        {32000, std::nullopt, std::nullopt, "32 kHz"},
    };
    // The locale is fixed because the decimal sign depends on it; under a German one, 44.1 would
    // be written with a comma and the expected lines would not match.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Model::format(c.rate, c.bits, c.channels, english), c.line);
    }
}

}  // namespace status_menu_model_test
}  // namespace
}  // namespace korvel::app
