// The panel's rules on their own: which warning the header shows, the output's name and
// rate, what the volume row says for a reading, where the level line's marks sit, the
// restart banner's sentence, the sound cards' switches and the bound on app icons.
#include <QLocale>

#include <gtest/gtest.h>

#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/level_line.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/panel_model.h"
#include "app/ui/panel/plugin_switches.h"
#include "app/ui/panel/sound_drawer.h"
#include "app/ui/panel/volume_row.h"
#include "app/support/defaults.h"

namespace korvel::app {
namespace {
namespace panel_rules_test {

using ui::Severity;

// The rows overlap on purpose, since that is what proves the order. The first sets a tap error,
// refused settings and safe mode together and expects the tap sentence. The third drops the tap
// error and expects the settings sentence, although safe mode is still set. A change to the order
// of the checks has to keep both rows true.
TEST(HeaderWarning, TheFirstProblemInItsOrderIsTheOneShown) {
    HeaderState none;
    EXPECT_EQ(headerWarning(none), std::nullopt);

    struct Case {
        const char* what;
        HeaderState state;
        std::string text;
        Severity severity;
    };
    // This wording is replaced by a general sentence about hearing the computer, while "Tap
    // refused" below is shown word for word. The capital alone must not turn an ordinary error
    // into the tap case.
    DeviceStatus tap;
    tap.error = "the process tap could not be made";
    DeviceStatus capitalTap;
    capitalTap.error = "Tap refused";
    DeviceStatus notice;
    notice.switchNotice = "Rate switched to 48 kHz";
    // No error or notice is set here: the output's name alone brings the warning.
    DeviceStatus otherEq;
    otherEq.outputName = "EQMAC Audio";
    // The "3 times" of the safe mode sentence is taken from the text "3 starts". The plugin row
    // gives widener before convolver and still expects convolver's problem, so the id decides and
    // not the order in which the problems were given.
    const Case cases[] = {
        {"lower-case tap", {tap, "refused", "safe", {}, {}},
         "korvel can't hear this computer. Check that the sound server lets korvel record.", Severity::error},
        {"capital Tap is an ordinary error", {capitalTap, {}, {}, {}, {}}, "Tap refused", Severity::error},
        {"unreadable settings before safe mode", {{}, "refused", "safe", {}, {}},
         "korvel can't read its settings, so changes aren't saved.", Severity::error},
        {"safe mode", {{}, {}, "3 starts", {}, {}}, "korvel restarted 3 times, so plugins are paused.", Severity::warning},
        {"the rate notice", {notice, {}, {}, {}, {}}, "Rate switched to 48 kHz", Severity::warning},
        {"a restored backup names the file alone", {{}, {}, {}, Recovered{"bad", "/home/u/data/zov.json.rejected-1"}, {}},
         "Settings restored from the previous save; the damaged file is kept as zov.json.rejected-1", Severity::warning},
        {"the smallest plugin id", {{}, {}, {}, {}, {{"widener", "gone"}, {"convolver", "no file"}}},
         "Convolution: no file", Severity::error},
        {"another equaliser's device", {otherEq, {}, {}, {}, {}},
         "Output is eqMac's device. Quit eqMac to avoid double EQ.", Severity::warning},
    };
    for (const auto& c : cases) {
        auto warning = headerWarning(c.state);
        ASSERT_TRUE(warning) << c.what;
        EXPECT_EQ(warning->text, c.text) << c.what;
        EXPECT_EQ(warning->severity, c.severity) << c.what;
    }
}

// One status is carried through the whole test, so the error set early on is still there when the
// output gets its name. The reported name wins even then, and the profile's name is used only
// while there is an error and no reported name.
TEST(HeaderWarning, TheOutputNameFallsBackAndTheRateReadsInKilohertz) {
    DeviceStatus status;
    OutputProfile profile{"usb", "USB DAC"};
    EXPECT_EQ(headerOutputName(status, profile), "Starting…");
    status.error = "no tap for the output";
    EXPECT_EQ(headerOutputName(status, profile), "USB DAC");
    EXPECT_EQ(headerOutputName(status, std::nullopt), "Starting…");
    status.outputName = "Speakers";
    EXPECT_EQ(headerOutputName(status, profile), "Speakers");

    QLocale english(QLocale::English);
    // The rate is divided by 1000 and a needless decimal is dropped: 44100 gives 44.1, and 48000
    // gives 48 rather than 48.0. A missing rate gives a single space, not an empty string, so a
    // caller can't test for it with an emptiness check.
    const std::pair<std::optional<double>, std::string> rates[] = {
        {44100, "44.1 kHz"}, {48000, "48 kHz"}, {192000, "192 kHz"}, {std::nullopt, " "}};
    for (const auto& [rate, shown] : rates) {
        status.sampleRate = rate;
        EXPECT_EQ(headerRate(status, english), shown);
    }
}

TEST(VolumeWords, EachReadingIsClassifiedAndWorded) {
    Volume device{-20, false, -60, 0};
    Volume soft = device;
    soft.software = true;
    // `own` has three states, and `soft` keeps the third: left unset, it means that nobody has
    // read yet whether the output has a volume of its own. False and true are the two known
    // answers, and each of the three gets its own wording.
    Volume noOwn = soft, withOwn = soft;
    noOwn.own = false;
    withOwn.own = true;
    struct Case {
        std::optional<Volume> volume;
        std::optional<VolumeRead> read;
        std::optional<VolumeShown> shown;
    };
    // A software volume is judged by `own` before the reading's age: `soft` with a stale read is
    // still softwareOwnUnread. Without a volume, only an unread reading has something to say; a
    // stale one gives nothing.
    const Case cases[] = {
        {device, std::nullopt, VolumeShown::device},
        {device, VolumeRead::fresh, VolumeShown::device},
        {device, VolumeRead::stale, VolumeShown::stale},
        {device, VolumeRead::unread, VolumeShown::unread},
        {std::nullopt, VolumeRead::unread, VolumeShown::unread},
        {std::nullopt, VolumeRead::stale, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {soft, VolumeRead::stale, VolumeShown::softwareOwnUnread},
        {noOwn, std::nullopt, VolumeShown::softwareNoOwn},
        {withOwn, std::nullopt, VolumeShown::softwareWithOwn},
    };
    for (const auto& c : cases) EXPECT_EQ(VolumeWords::of(c.volume, c.read), c.shown);

    // The device's own volume never speaks of the keys; korvel's own does when they can't reach it.
    EXPECT_EQ(VolumeWords::line(VolumeShown::device, false), std::nullopt);
    EXPECT_EQ(VolumeWords::line(VolumeShown::softwareNoOwn, true), "korvel's volume. This output has none the system can set.");
    // Only a fragment is compared, so the rest of the sentence can be reworded without touching
    // this test.
    EXPECT_NE(VolumeWords::line(VolumeShown::softwareNoOwn, false)->find("volume keys can't reach it"), std::string::npos);
    EXPECT_EQ(VolumeWords::line(VolumeShown::stale, false), VolumeWords::line(VolumeShown::stale, true));

    Volume fixed = device;
    fixed.settable = false;
    fixed.software = true;  // an unsettable device wins over every other tip
    EXPECT_EQ(VolumeWords::help(fixed), "This device's volume can't be set from korvel");
    EXPECT_EQ(VolumeWords::help(withOwn), "korvel's volume, chosen in Settings. This output's own volume is separate");
}

TEST(VolumeWords, TheSpeakerFollowsTheLevelAndTheSliderSendsHalfDecibels) {
    struct Case {
        double db, minDb, maxDb;
        bool mute;
        ui::Icon icon;
    };
    // The level's place in its range picks the icon. From -60 to 0, -45 lies at 15/60, a quarter,
    // and is low; -40 lies at 20/60, which already counts as mid; -10 lies at 50/60 and is high.
    // Mute comes before all this, as the second row shows with the same -10.
    const Case cases[] = {
        {-60, -60, 0, false, ui::Icon::levelOff},  // at the bottom, though not muted
        {-10, -60, 0, true, ui::Icon::levelOff},
        {-45, -60, 0, false, ui::Icon::levelLow},
        {-40, -60, 0, false, ui::Icon::levelMid},  // exactly a third
        {-10, -60, 0, false, ui::Icon::levelHigh},
        {-0.5, -1, -0.2, false, ui::Icon::levelMid},  // a span under 1 dB is not divided
    };
    for (const auto& c : cases) {
        Volume v{c.db, c.mute, c.minDb, c.maxDb};
        EXPECT_EQ(VolumeWords::levelIcon(v), c.icon) << c.db;
    }
    // Rounding goes to the nearest half: -12.26 doubled is -24.52, which rounds to -25 and halves
    // to -12.5, while -12.2 doubled is -24.4 and ends at -12.0.
    EXPECT_EQ(VolumeWords::rounded(-12.26), -12.5);
    EXPECT_EQ(VolumeWords::rounded(-12.2), -12.0);
    EXPECT_EQ(VolumeWords::rounded(-0.25), -0.5);  // halves away from zero
}

// The line runs from -60 to 0 dB, so -15 is 45/60, or 0.75. Levels beyond either end are held at 0
// and 1, and a missing level counts as the bottom.
TEST(LevelScale, MarksStayOnTheLineAndTheReadoutHoldsHalfADecibel) {
    EXPECT_EQ(LevelScale::fraction(-70), 0);
    EXPECT_EQ(LevelScale::fraction(std::nullopt), 0);
    EXPECT_EQ(LevelScale::fraction(3), 1);
    EXPECT_DOUBLE_EQ(LevelScale::fraction(-15), 0.75);
    // A mark's offset is its fraction of 198, not of the full width of 200, so the mark at 0 dB
    // still has two units left to be drawn in. Half way is therefore 99, not 100.
    EXPECT_EQ(LevelScale::tickOffset(0, 200), 198);
    EXPECT_EQ(LevelScale::tickOffset(-60, 200), 0);
    EXPECT_EQ(LevelScale::tickOffset(-30, 200), 99);
    // The flags are ranked: the first wins over the second even when all three are set.
    EXPECT_EQ(LevelScale::tick(true, true, true), ui::Theme::warning);
    EXPECT_EQ(LevelScale::tick(false, true, false), ui::Theme::caution);
    EXPECT_EQ(LevelScale::tick(false, false, false), ui::Theme::muted);
    // The readout takes its decimal point from the default locale. That default belongs to the
    // whole process and is not put back here, so a later test that depends on a locale must set
    // its own.
    QLocale::setDefault(QLocale(QLocale::English));
    // The argument is a positive amount of reduction, and the minus sign is added for display.
    // Anything under 0.5 shows nothing, and 150 is capped at 120. The spoken form keeps the amount
    // positive, because "limiting" already gives the direction.
    EXPECT_EQ(LevelScale::readout(0.4), std::nullopt);
    EXPECT_EQ(LevelScale::readout(0.5), "-0.5 dB");
    EXPECT_EQ(LevelScale::readout(150), "-120.0 dB");
    EXPECT_EQ(LevelScale::spoken(3.5), "limiting, 3.5 decibels");
}

TEST(RestartBanner, NamesWhatChangedAsAnEnglishList) {
    // Titles are looked up through this function; handing each entry back unchanged leaves only
    // the joining of the list under test.
    auto same = [](const std::string& entry) { return entry; };
    // The territory matters for three names: American English puts a comma before "and", British
    // English does not.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(RestartBanner::message({"Audio"}, same), "Audio changed: restart korvel to finish.");
    EXPECT_EQ(RestartBanner::message({"Audio", "Plugins"}, same), "Audio and Plugins changed: restart korvel to finish.");
    EXPECT_EQ(RestartBanner::message({"A", "B", "C"}, same), "A, B, and C changed: restart korvel to finish.");
}

TEST(PanelModel, ThePageIsRememberedOnlyForTheSoundPage) {
    // The test keeps its own pointer to the store, so it can read back what the model wrote
    // without touching real settings.
    auto defaults = std::make_shared<MemoryDefaults>();
    PanelModel model;
    model.defaults = defaults;
    model.opened();
    EXPECT_EQ(model.state.peek(), PanelState::glance);
    // A card left open must not survive a change of page: the move below has to clear it.
    model.openPlugin.set(SoundCard::tone);
    model.move(PanelState::sound);
    EXPECT_EQ(model.openPlugin.peek(), std::nullopt);
    EXPECT_EQ(defaults->boolean("panelSoundOpen"), true);
    model.move(PanelState::tweak);
    model.opened();  // the editing page is never restored
    EXPECT_EQ(model.state.peek(), PanelState::glance);
    EXPECT_EQ(defaults->boolean("panelSoundOpen"), false);
    // Escape goes back to the first page, and there it is the panel's.
    model.move(PanelState::sound);
    // The result tells the caller whether the key was used up. True means the model went back a
    // page; false, on the first page, leaves the key to the panel.
    EXPECT_TRUE(model.escape());
    EXPECT_EQ(model.state.peek(), PanelState::glance);
    EXPECT_FALSE(model.escape());
    // Keyboard and reduced motion snap; a click settles.
    model.fromKeyboard = [] { return false; };
    model.move(PanelState::glance);
    EXPECT_EQ(model.lastMotion().length(), ui::Motion::settle.length());
    // The hook is replaced between two moves of the same model and the second one must follow it,
    // so the answer can't be cached from the first.
    model.fromKeyboard = [] { return true; };
    model.move(PanelState::sound);
    EXPECT_EQ(model.lastMotion().length(), ui::Motion::snap.length());
}

// Which cards are on and counted is the store's catalogue's (tests/app/store/sound_cards_test.cpp).
TEST(SoundCards, AStoppedPluginsCardSaysWhyAndWarnsOnlyWhenItFailedOrWaits) {
    struct Case {
        std::optional<PluginInfo> hosted;
        std::string says;
        bool warns;
    };
    // The fourth field is the reason. With it the sentence reads "Stopped: crashed"; without it
    // the colon goes too. A plugin still loading and one that isn't hosted at all read the same,
    // and neither warns.
    const Case cases[] = {
        {PluginInfo{"tone", "1", "failed", "crashed"}, "Stopped: crashed", true},
        {PluginInfo{"tone", "1", "failed"}, "Stopped", true},
        {PluginInfo{"tone", "1", "manual_retry"}, "Off: korvel started without it", true},
        {PluginInfo{"tone", "1", "loading"}, "Not running", false},
        {std::nullopt, "Not running", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SoundCards::notRunning(c.hosted), c.says);
        EXPECT_EQ(SoundCards::warns(c.hosted), c.warns) << c.says;
    }
}

// A note needs three things at once: a card that has such a note, its id in the output's gated
// list, and a known kind. After the two positive cases, each of the last three expectations takes
// away one of them and expects no note.
TEST(SoundCards, TheGatedNoteNamesTheOutputAndItsKindOnlyForCrossfeedAndWidener) {
    OutputProfile output;
    output.gated = {"widener", "loudness", "crossfeed"};
    output.kind = OutputKind::speakers;
    // The output has no name yet, so "This output" stands in for it.
    EXPECT_EQ(SoundCards::gated(SoundCard::widener, output),
              "Not used on This output: it's set as Speakers in Settings > Outputs");
    output.name = "Desk";
    output.kind = OutputKind::headphones;
    EXPECT_EQ(SoundCards::gated(SoundCard::crossfeed, output),
              "Not used on Desk: it's set as Headphones in Settings > Outputs");
    EXPECT_EQ(SoundCards::gated(SoundCard::loudness, output), std::nullopt);
    output.kind.reset();
    EXPECT_EQ(SoundCards::gated(SoundCard::widener, output), std::nullopt);
    output.kind = OutputKind::speakers;
    output.gated = {"crossfeed"};
    EXPECT_EQ(SoundCards::gated(SoundCard::widener, output), std::nullopt);
}

TEST(AppIcons, EachIdIsLookedUpOnceAndTheCacheIsBounded) {
    AppIcons& icons = AppIcons::shared();
    // The icon cache is shared by the whole process, so its lookup is saved here and put back at
    // the end. Left in place, the lambda below would hold a reference to `asked` after the test
    // had returned.
    auto lookup = icons.lookup;
    int asked = 0;
    // Finding nothing is an answer as well: the second request for the same id must not ask again,
    // so misses have to be cached like hits.
    icons.lookup = [&](const std::string&) {
        ++asked;
        return std::optional<QIcon>();
    };
    icons.icon("com.example.one");
    icons.icon("com.example.one");
    icons.icon("system");  // never looked up
    EXPECT_EQ(asked, 1);
    // Three times the capacity in distinct ids forces the cache to drop entries. The check is an
    // upper bound, leaving open how many it drops at a time.
    for (std::size_t i = 0; i < 3 * AppIcons::capacity; ++i) icons.icon("app." + std::to_string(i));
    EXPECT_LE(icons.size(), AppIcons::capacity);
    icons.lookup = lookup;
}

TEST(PluginSwitches, ThePluginsEntryNamesThePluginsThatNeedTheUser) {
    // Names joined as an American English list.
    struct English {
        // Members are initialised before the constructor's body runs, so this holds the earlier
        // default locale by the time the body replaces it. The destructor restores it even when an
        // ASSERT leaves the test early.
        QLocale before;
        English() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
        ~English() { QLocale::setDefault(before); }
    } english;
    PluginInfo fine{"tone", "1.3.0", "ready"};
    PluginInfo waiting{"widener", "1.0.0", "ready"};
    // An update without a reason is merely waiting. The one below carries a reason, which marks it
    // as refused and in need of the user, although the plugin itself is still "ready".
    waiting.update = PluginUpdate{"1.1.0", std::nullopt};
    PluginInfo refused{"dac-sync", "1.0.0", "ready"};
    refused.update = PluginUpdate{"1.4.0", "it is signed by nobody"};
    PluginInfo failed{"convolver", "1.0.0", "failed", "it crashed"};
    PluginInfo held{"loudness", "1.0.0", "manual_retry"};
    struct Case {
        std::vector<PluginInfo> hosted;
        std::optional<QString> help;
    };
    // Plugins are named by title and in hosted order: the last row names the refused one first,
    // though convolver comes before dac-sync by id.
    const Case cases[] = {
        {{}, std::nullopt},
        {{fine, waiting}, std::nullopt},  // a waiting update does not need the user
        {{fine, failed, held}, "Needs you: Impulse response and Loudness"},
        {{refused, fine, failed, held}, "Needs you: RER odud, Impulse response, and Loudness"},
    };
    for (const Case& c : cases) {
        int opened = 0;
        const ui::PopUpEntry entry = PluginSwitches::moreRow(c.hosted, [&] { ++opened; });
        // The item is reached through a pointer obtained from `entry`, so the entry is kept in a
        // named variable for as long as the item is used.
        const ui::PopUpItem* item = entry.asItem();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title, "Plugins…");
        EXPECT_EQ(item->help, c.help);
        // Icon, help and shortcut text must change together: all three depend on whether some
        // plugin needs the user.
        EXPECT_EQ(item->icon, c.help ? ui::Icon::warning : ui::Icon::plugins);
        EXPECT_EQ(item->shortcut, c.help ? std::optional<QString>("Needs you") : std::nullopt);
        EXPECT_TRUE(item->enabled && !item->ticked);
        item->action();
        EXPECT_EQ(opened, 1);
    }
    // The sentences of a plugin's problem or update.
    EXPECT_EQ(PluginSwitches::status(fine), std::nullopt);
    EXPECT_EQ(PluginSwitches::status(waiting), "Version 1.1.0 is waiting");
    EXPECT_EQ(PluginSwitches::status(refused), "Version 1.4.0 didn't load: it is signed by nobody");
    EXPECT_EQ(PluginSwitches::status(failed), "Stopped: it crashed");
    EXPECT_EQ(PluginSwitches::status(held), "Off: korvel started without it");
}

}  // namespace panel_rules_test
}  // namespace
}  // namespace korvel::app
