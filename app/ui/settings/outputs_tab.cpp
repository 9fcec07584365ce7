// The Outputs tab: the output korveld plays on now and what korveld keeps for it: its
// kind, the correction that plays under every preset, a maximum volume and "Keep full
// volume"; and which stages are left out on it.
#include <algorithm>
#include <cmath>
#include <functional>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "app/store/curves.h"
#include "app/support/format.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/settings/settings_kit.h"
#include "app/ui/settings/settings_texts.h"
#include "app/ui/settings/settings_window.h"

namespace korvel::app::settings {

namespace Theme = ui::Theme;

// Declared here by hand, so the parameter types must match the definition exactly or the link
// fails. Both calls in this tab pass false for `notices`.
void addMessageLine(QVBoxLayout* column, SettingsSource& source, bool notices);

namespace {

constexpr int kCorrectionWidth = 194, kLimitWidth = 110;

// A missing name and an empty one are treated alike, so neither the list row nor the title is ever
// blank.
QString outputName(const OutputProfile& output) {
    return output.name && !output.name->empty() ? QString::fromStdString(*output.name) : QString("This output");
}

// Rounds to tenths before it picks a sign: -0.04 gives lround(-0.4) = 0 and reads "0.0 dB", not
// "-0.0 dB". The sign is written by hand and the number printed without it, so 3 reads "+3.0 dB"
// and -6 reads "-6.0 dB".
QString limitText(double db) {
    if (std::lround(db * 10) == 0) return "0.0 dB";
    return (db > 0 ? "+" : "-") + QString::number(std::fabs(db), 'f', 1) + " dB";
}

// The first sentence is there for every output; the plugin names follow only when something is
// gated, joined the way the user's locale writes a list.
QString footer(const OutputProfile& output) {
    QString text = "Speakers leave Crossfeed out; headphones leave the Speaker Widener out.";
    if (output.gated.empty()) return text;
    QStringList names;
    for (const std::string& id : output.gated) names << QString::fromStdString(Curves::pluginName(id));
    return text + " Left out here: " + QLocale().createSeparatedList(names) + ".";
}

// Draws the details from one snapshot. The controls' getters return values copied here, so they
// show a change once the tab is built again, while their setters go to the store and check that it
// is live at that moment.
void detail(QVBoxLayout* column, SettingsSource& source, const OutputProfile& output) {
    column->addWidget(new InkLabel(outputName(output), Theme::ink, Theme::TextSize::title, QFont::DemiBold));
    // Without a live store or a known sample rate the line is left out and the form moves up.
    if (auto rate = source.app.live() ? source.app->sampleRateNow() : std::nullopt) {
        auto* line = new InkLabel(QString::fromStdString(Format::hz(*rate, false, QLocale())), Theme::inkSecondary,
                                  Theme::TextSize::small);
        QFont mono = line->font();
        mono.setFamily("monospace");
        mono.setStyleHint(QFont::Monospace);
        // The space before the unit as wide as a space of the text around it: a monospaced
        // space is a whole digit wide, and "48 kHz" read as two spaces.
        mono.setWordSpacing(QFontMetricsF(line->font()).horizontalAdvance(' ') - QFontMetricsF(mono).horizontalAdvance(' '));
        line->setFont(mono);
        line->setObjectName("outputs.rate");
        line->setContentsMargins(0, 2, 0, 0);
        column->addWidget(line);
    }
    column->addSpacing(Layout::rowGap);
    // Copied because `output` refers to a local of the rebuild callback, which is gone by the time
    // the control asks for its value.
    std::optional<OutputKind> shown = output.kind;
    auto* kinds = ui::Segments::over<std::optional<OutputKind>>(
        {[shown] { return shown; },
         [&source](const std::optional<OutputKind>& k) {
             // "Not Set" passes nullopt through the same request. `source` is held by reference,
             // so it has to outlive the controls.
             if (source.sound.output.live()) source.sound.output->setOutput(OutputRequest::setKind(k), [] {});
         }},
        {{OutputKind::headphones, settingsText(OutputKind::headphones)},
         {OutputKind::speakers, settingsText(OutputKind::speakers)},
         {std::nullopt, "Not Set"}});
    kinds->setObjectName("outputs.kind");
    kinds->setAccessibleName("Kind");
    // The form gets the width that is left beside the list: the tab's width less 56, the list and
    // the gap between them. The Kind row below is measured against it.
    Form form(Layout::keyWidth, false, Layout::width - 56 - Layout::listWidth - Layout::listGap);
    // Kind, at its natural width: where the desktop's font makes it wider than the column
    // beside the labels, it goes under its label.
    QVBoxLayout* kind = kinds->sizeHint().width() > form.contentWidth() ? form.wideRow("Kind") : form.row("Kind");
    kind->addWidget(kinds, 0, Qt::AlignLeft);
    // Correction.
    QVBoxLayout* correction = form.row("Correction");
    // "None" comes first and stands for nullopt, which is how a correction is taken off. While the
    // store is not live it is the one entry.
    std::vector<std::pair<std::optional<std::string>, QString>> presets = {{std::nullopt, "None"}};
    if (source.app.live())
        for (const Preset& preset : source.app->presetsNow()) presets.push_back({preset.id, QString::fromStdString(preset.name)});
    std::optional<std::string> current = output.correction;
    auto* picker = ui::popUpPicker<std::optional<std::string>>(
        "Correction",
        {[current] { return current; },
         [&source](const std::optional<std::string>& id) {
             if (source.sound.output.live()) source.sound.output->setOutput(OutputRequest::setCorrection(id), [] {});
         }},
        presets);
    picker->setObjectName("outputs.correction");
    picker->setFixedWidth(kCorrectionWidth);
    correction->addWidget(picker, 0, Qt::AlignLeft);
    correction->addWidget(note("Plays under every preset on this output."));
    // Maximum volume.
    if (auto volume = source.volume.live() ? source.volume->shownVolume() : std::nullopt; volume && volume->device && (volume->settable != false || volume->limitDb)) {
        // A volume that can't be set hides this row unless a limit is already in force; then the
        // row stays, so that the limit can still be seen and removed.
        QVBoxLayout* maximum = form.row("Maximum volume");
        std::vector<std::pair<std::optional<double>, QString>> limits = {{std::nullopt, "None"}};
        for (double db : offeredLimits(*volume)) limits.push_back({db, limitText(db)});
        std::optional<double> limit = volume->limitDb;
        // This callback keeps its own copy of the volume view, where the other setters reach
        // theirs through `source`.
        auto* cap = ui::popUpPicker<std::optional<double>>(
            "Maximum volume", {[limit] { return limit; }, [held = source.volume](const std::optional<double>& db) {
                if (held.live()) held->setVolumeLimit(db);
            }},
            limits);
        cap->setObjectName("outputs.maximumVolume");
        cap->setFixedWidth(kLimitWidth);
        maximum->addWidget(cap, 0, Qt::AlignLeft);
        maximum->addWidget(note("Volume stops here, from this computer and from phones."));
    }
    // Keep full volume.
    if (auto toggle = source.sound.output.live() ? source.sound.output->gainMovingToggle() : std::nullopt) {
        QVBoxLayout* keep = form.row("Keep full volume");
        const bool on = toggle->on;
        auto* knob = new ui::OnOffSwitch({[on] { return on; }, [&source](const bool& next) {
            if (source.sound.output.live()) source.sound.output->setGainMoving(next);
        }}, false);
        knob->setObjectName("outputs.keepFullVolume");
        knob->setAccessibleName("Keep full volume");
        // `ineligible` holds the reason in words. When it is set, the switch is disabled and the
        // reason takes the place of the usual explanation below.
        knob->setEnabled(!toggle->ineligible);
        keep->addWidget(knob, 0, Qt::AlignLeft);
        if (toggle->ineligible) {
            keep->addWidget(note(QString::fromStdString(*toggle->ineligible)));
        } else {
            keep->addWidget(note("Boosting lowers the level to make room. This turns the device up to match, never above "
                                 "the volume you set."));
            auto volume = source.volume.live() ? source.volume->shownVolume() : std::nullopt;
            // The note about a moved volume needs the switch on and a known volume, and even then
            // settingsMovedNote may have nothing to say.
            if (on && volume)
                if (auto moved = settingsMovedNote(*volume)) keep->addWidget(note(*moved));
        }
    }
    column->addWidget(form.widget());
    column->addSpacing(Layout::rowGap);
    auto* closing = note(footer(output));
    closing->setObjectName("outputs.footer");
    column->addWidget(closing);
}

}  // namespace

// Gives the limits the picker offers, loudest first. With a range of -24 to 0 dB and a limit of
// -8, the fixed steps -3, -6, -10, -15 and -20 pass, -30 drops out, and -8 is sorted in between -6
// and -10.
std::vector<double> offeredLimits(const Volume& volume) {
    // A range whose ends are reversed shrinks to the single value minDb.
    const double low = volume.minDb, high = std::max(volume.minDb, volume.maxDb);
    std::vector<double> out;
    for (double db : {-3.0, -6.0, -10.0, -15.0, -20.0, -30.0})
        if (db >= low && db <= high) out.push_back(db);
    // The limit in force is added even when it lies outside the range, so the picker has an entry
    // for its current value. The comparison is exact: -6.0 is not listed twice, but -6.1 gets a
    // row of its own.
    if (volume.limitDb && std::find(out.begin(), out.end(), *volume.limitDb) == out.end()) out.push_back(*volume.limitDb);
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}

QWidget* outputsTab(TabContext& context) {
    auto* tab = new QWidget;
    QVBoxLayout* column = body(tab);
    SettingsSource& source = context.source;
    column->addWidget(rebuilt(context.main, [&source](QVBoxLayout* inner) {
        auto output = source.sound.output.live() ? source.sound.output->currentOutput() : std::nullopt;
        // With no current output there is nothing to attach settings to, so the tab shows the
        // waiting line and any message, and stops before the form.
        if (!output) {
            inner->addWidget(new InkLabel("Waiting for korvel's sound engine…", Theme::inkSecondary));
            addMessageLine(inner, source, false);
            return;
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(Layout::listGap);
        auto* list = new Box;
        list->setFixedWidth(Layout::listWidth);
        list->row()->addWidget(titled(outputName(*output), "In use now", true));
        row->addWidget(list, 0, Qt::AlignTop);
        auto* details = new QVBoxLayout;
        details->setSpacing(0);
        detail(details, source, *output);
        row->addLayout(details, 1);
        inner->addLayout(row);
        addMessageLine(inner, source, false);
    }));
    ui::PopUpListHost::install(tab);
    return tab;
}

}  // namespace korvel::app::settings
