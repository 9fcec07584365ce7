// The Sound tab: the EQ options (analog-matched treble, level-matched bypass, clipping in
// the menu bar, the live spectrum), the limiter's extra loudness and, once asked for, its
// dynamic bass; and the way into Sweep Tune, which opens over the settings window.
#include <cmath>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/menu_bar/status_item.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_window.h"
#include "app/ui/sweep_tune/sweep_tune_window.h"
#include "app/ui/windowing/window_place.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;
using ui::ActionButton;

// Defined elsewhere and declared here by hand, so its signature has to change together with the
// definition.
void addMessageLine(QVBoxLayout* column, SettingsSource& source, bool notices);

namespace {

// The steps the picker offers, in decibels. An amount outside this list, say 2 dB, still shows, as
// a note under the row's words.
constexpr double kExtraLoudness[] = {0, 1.5, 3};

// Tenths of a decibel, halves away from zero.
long tenths(double db) { return std::lround(db * 10); }

// Whether the limiter's own settings can be changed: it runs and is switched on.
bool limiterUsable(SettingsSource& source) {
    // Each view is asked whether it is live before it is read, and the plugin state itself may be
    // absent.
    auto plugins = source.sound.plugins.live() ? source.sound.plugins->shownPlugins() : std::nullopt;
    // Two switches count here: the plugin's own, by its name, and the `enabled` inside the
    // limiter's state. Absent state, no limiter in it or an unknown `enabled` all count as not
    // usable.
    return source.sound.plugins.live() && source.sound.plugins->enabled("limiter") && plugins && plugins->limiter && plugins->limiter->enabled.value_or(false);
}

// Builds the row from the plugin state as it is now. Nothing in the row updates by itself: a
// changed amount shows when the tab's content is built again.
QWidget* extraLoudnessRow(SettingsSource& source, bool usable) {
    auto plugins = source.sound.plugins.live() ? source.sound.plugins->shownPlugins() : std::nullopt;
    // An unknown amount counts as 0, so the picker then stands on Off.
    const double amount = plugins && plugins->limiter ? plugins->limiter->extraLoudnessDb.value_or(0) : 0;
    std::optional<double> matched;
    // Compared in whole tenths, so a stored 1.4999 still selects 1.5 (both give 15), while 2 gives
    // 20, which is none of 0, 15 and 30, and leaves `matched` empty.
    for (double choice : kExtraLoudness)
        if (tenths(choice) == tenths(amount)) matched = choice;
    auto* row = new QWidget;
    row->setObjectName("eq-option.extra-loudness");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Layout::rowGap2);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(titled("Extra loudness", usable ? "Leaves that much of a boost for the limiter to catch, so music "
                                                       "plays louder. Strong bass may sound thicker."
                                                     : "Needs the limiter on."));
    // An amount that fits no step is put in words, so 2 dB reads "Set to +2 dB." instead of
    // looking like Off.
    if (!matched) words->addWidget(note("Set to " + extraLoudnessText(amount) + "."));
    line->addLayout(words, 1);
    std::vector<std::pair<std::optional<double>, QString>> options;
    for (double choice : kExtraLoudness) options.push_back({choice, choice == 0 ? "Off" : extraLoudnessText(choice)});
    // The value is optional so that an amount off the list can be told apart from 0. The getter
    // returns the match found at this build; the setter passes on only a real choice, and only
    // while the plugins are live.
    auto* picker = ui::Segments::over<std::optional<double>>(
        {[matched] { return matched; },
         [&source](const std::optional<double>& db) {
             if (db && source.sound.plugins.live()) source.sound.plugins->setExtraLoudness(*db);
         }},
        options);
    picker->setObjectName("eq-option.extra-loudness.picker");
    picker->setAccessibleName("Extra loudness");
    // Without the limiter the picker still shows the amount but cannot change it.
    picker->setEnabled(usable);
    line->addWidget(picker, 0, Qt::AlignTop);
    return row;
}

}  // namespace

QString extraLoudnessText(double db) {
    // Decided on the rounded tenths, not on `db`: -0.04 rounds to 0 tenths and gets no sign, where
    // a test of the raw number would lead to "-0 dB".
    if (tenths(db) == 0) return "0 dB";
    const double rounded = static_cast<double>(tenths(db)) / 10;
    // The decimal goes when the tenths end in 0: 3 gives 30 and "+3 dB", 1.5 gives 15 and "+1.5
    // dB", -2.25 gives -23 and "-2.3 dB". The sign is put on apart, hence the absolute value.
    QString number = QString::number(std::fabs(rounded), 'f', tenths(db) % 10 == 0 ? 0 : 1);
    return (rounded > 0 ? "+" : "-") + number + " dB";
}

// Builds an outer widget that stays and, inside it, content that is built anew from the sources.
// What has to outlast a rebuild therefore lives in `drafts`, not in the widgets.
QWidget* soundTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    Drafts& drafts = context.drafts;
    Executor& main = context.main;
    // Alt held as the tab comes shows the experimental dynamic bass.
    if (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) drafts.dynamicBassShown = true;
    // The build runs again long after this function has returned, so it captures what the
    // context's references name and not the context, and those objects have to outlive the tab.
    column->addWidget(rebuilt(main, [&source, &drafts, &main, tab](QVBoxLayout* inner) {
        inner->addWidget(header("EQ"));
        // Makes the binding for one flag of the EQ options, chosen by member pointer. Without a
        // live output it reads a default `Advanced` and drops writes. A write hands over an edit
        // of that single field, so the other options are left as they are.
        auto advanced = [&source](bool Advanced::*flag) {
            return ui::Binding<bool>{[&source, flag] { return (source.sound.output.live() ? source.sound.output->options() : Advanced{}).*flag; },
                                     [&source, flag](const bool& on) {
                                         if (source.sound.output.live()) source.sound.output->setAdvanced([flag, on](Advanced& a) { a.*flag = on; });
                                     }};
        };
        // This and the two reads like it below discard their results on purpose: the build runs
        // again when a value it read changes, and these values are otherwise read only inside the
        // switches' bindings.
        if (source.sound.output.live()) (void)source.sound.output->options();
        // A copy of the view, which the clipping switch's functions capture by value. They run
        // later than the build, so each checks `live()` again.
        const HeldView<SettingsChoicesView> choices = source.choices;
        if (choices.live()) (void)choices->showClippingNow();
        if (source.sound.levels.live()) (void)source.sound.levels->spectrumShown();
        inner->addWidget(switchRow("Analog-Matched Treble",
                                   "Keeps bells and shelves above 10 kHz their true shape instead of narrowing them "
                                   "(Vicanek matched filters)",
                                   advanced(&Advanced::matched), "eq-option.matched"));
        inner->addSpacing(Layout::rowGap2);
        inner->addWidget(switchRow("Level-Matched Bypass",
                                   "Turning the EQ off plays at the same loudness, so louder doesn't win the comparison",
                                   advanced(&Advanced::levelMatch), "eq-option.level-match"));
        inner->addSpacing(Layout::rowGap2);
        // The icon is in the tray, or in its own small window where the desktop has none.
        const bool tray = StatusItem::trayShown();
        // Only the wording depends on the tray; both cases read and set the same choice.
        inner->addWidget(switchRow(tray ? "Show Clipping in the Tray" : "Show Clipping on korvel's Icon",
                                   tray ? "The tray icon turns coral while korvel's output goes past full scale."
                                        : "korvel's icon turns coral while its output goes past full scale.",
                                   {[choices] { return choices.live() && choices->showClippingNow(); },
                                    [choices](const bool& on) {
                                        if (choices.live()) choices->chooseShowClipping(on);
                                    }},
                                   "eq-option.clipping"));
        inner->addSpacing(Layout::rowGap2);
        inner->addWidget(switchRow("Show live spectrum", "Draws what is playing behind the EQ curve.",
                                   {[&source] { return source.sound.levels.live() && source.sound.levels->spectrumShown(); },
                                    [&source](const bool& on) {
                                        if (source.sound.levels.live()) source.sound.levels->setSpectrumShown(on);
                                    }},
                                   "eq-option.spectrum"));
        // Worked out once per build, so both limiter rows below are enabled or disabled together.
        const bool usable = limiterUsable(source);
        inner->addSpacing(Layout::rowGap2);
        inner->addWidget(extraLoudnessRow(source, usable));
        auto plugins = source.sound.plugins.live() ? source.sound.plugins->shownPlugins() : std::nullopt;
        // Unknown counts as off, so the row is not brought out before the state has come.
        const bool dynamicBass = plugins && plugins->limiter && plugins->limiter->dynamicBass.value_or(false);
        // Dynamic bass that is on is never hidden; once shown it stays for the window's life.
        if (dynamicBass) drafts.dynamicBassShown = true;
        if (drafts.dynamicBassShown) {
            inner->addSpacing(Layout::rowGap2);
            // The switch shows the state captured at this build, while a change goes straight to
            // the plugins.
            QWidget* row = switchRow("Experimental: dynamic bass",
                                     usable ? "Cuts only the bass when a bass hit is over the limit. Adds 3 ms."
                                            : "Needs the limiter on.",
                                     {[dynamicBass] { return dynamicBass; },
                                      [&source](const bool& on) {
                                          if (source.sound.plugins.live()) source.sound.plugins->setDynamicBass(on);
                                      }},
                                     "eq-option.dynamic-bass");
            // Finds the switch inside the row by the name given to `switchRow` just above; the two
            // spellings have to stay the same, as the result is used at once. The row's words stay
            // enabled and say why.
            row->findChild<QWidget*>("eq-option.dynamic-bass")->setEnabled(usable);
            inner->addWidget(row);
        }
        // Sweep Tune, while its plugin is not bypassed; the button once the daemon lists it.
        if (source.sound.plugins.live() && source.sound.plugins->enabled("sweep-tune")) {
            // The heading and the note below need only the plugin enabled; the button also waits
            // for the listing.
            inner->addWidget(header("Sweep Tune"));
            auto listed = source.sound.plugins->listed();
            if (listed && listed->contains("sweep-tune")) {
                auto* open = button("Open Sweep Tune…", ActionButton::Kind::control, "sound.sweepTune");
                // `window()` is asked at the click, not at the build: `tab` is made without a
                // parent, so during the first build it would be its own window.
                open->onActivate = [&source, &drafts, &main, tab] { openSweepTune(tab->window(), source, main, drafts); };
                inner->addWidget(open, 0, Qt::AlignLeft);
            }
            inner->addWidget(note("Find peaks and dips by listening, then save an EQ for this output."));
        }
        if (auto error = source.app.live() ? source.app->lastErrorNow() : std::nullopt) {
            inner->addSpacing(Layout::rowGap);
            inner->addWidget(note(QString::fromStdString(error->text), ui::Severity::error));
        }
    }));
    return tab;
}

// Keeps at most one sheet per `drafts`. The sheet deletes itself on closing and the `QPointer`
// then turns null, so the next call builds a new one, while a call before that reuses the open
// one.
void openSweepTune(QWidget* over, SettingsSource& source, Executor& main, Drafts& drafts) {
    if (!drafts.sweepTune) {
        // A sheet of the settings window: in front of it and keeping it from input until closed.
        auto* sheet = new SweepTuneWindow(source.sweepTune, main, over);
        sheet->setWindowFlag(Qt::Sheet);
        sheet->setWindowFlag(Qt::Dialog);
        // Set before the sheet is shown, since Qt does not apply a change of modality to a window
        // already visible.
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        drafts.sweepTune = sheet;
        // Done only for a new sheet, so bringing an open one forward does not place it again.
        WindowPlace::asSheet(*sheet, *over);
    }
    drafts.sweepTune->show();
    drafts.sweepTune->raise();
    drafts.sweepTune->activateWindow();
}

}  // namespace korvel::app::settings
