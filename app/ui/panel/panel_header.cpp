/*
 * Fills the panel's top strip from the panel source. The binding set up in Header's constructor
 * runs follow, which gathers the engine's status, the plugin errors and the output profile, hands
 * them to the free functions that choose the name, rate, note and warning, and writes the results
 * to the widgets. Those functions touch no widget, so the choice of words stays apart from the
 * display. Views are tested with live() before they are read. shown_ and noteShown_ hold what was
 * displayed last, so a repeated value neither rebuilds the warning line nor logs the note again.
 */
#include "app/ui/panel/panel_header.h"

#include <algorithm>
#include <filesystem>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/support/log.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/menu_bar/brand.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

// The table is built once and holds the English words; the translation is looked up on each call.
// An unknown id comes back unchanged and untranslated, so a caller gets something to show for it.
std::string pluginName(const std::string& id) {
    static const std::map<std::string, std::string> names{
        {"tone", "Tone"},
        {"loudness", "Loudness"},
        {"crossfeed", "Crossfeed"},
        {"limiter", "Limiter"},
        {"widener", "Speaker widener"},
        {"linear-phase", "Linear phase"},
        {"dac-sync", "RER odud"},
        {"convolver", "Convolution"},
        {"per-device", "Presets per device"},
        {"personal-autoeq", "Room correction"},
        {"sweep-tune", "Sweep Tune"},
        {"context-eq", "Auto presets"},
        {"app-volume", "App volumes"},
        {"remote", "Phone remote"},
    };
    auto found = names.find(id);
    return found == names.end() ? id : localized(found->second);
}

namespace {

// Recognises a failed capture by the lowercase letters "tap" in the status error: "tap failed"
// matches, "Tap failed" does not. The warning, the fallback output name and the settings link all
// depend on this test, so a change to the error's wording changes all three.
bool capturesNothing(const DeviceStatus& status) {
    return status.error && status.error->find("tap") != std::string::npos;
}

}  // namespace

// The order of the checks is the priority, and it does not follow severity: safe mode, a warning,
// hides a plugin error, which is an error.
std::optional<HeaderWarning> headerWarning(const HeaderState& s) {
    using ui::Severity;
    // Must come before the general error check below: a capture failure is a status error too, and
    // would otherwise show its raw text instead of this advice.
    if (capturesNothing(s.status))
        return HeaderWarning{localized("korvel can't hear this computer. Check that the sound server lets korvel record."),
                             Severity::error};
    if (s.status.error) return HeaderWarning{*s.status.error, Severity::error};
    // For storeRefused and safeMode only their presence counts; the text they carry is not shown.
    if (s.storeRefused) return HeaderWarning{localized("korvel can't read its settings, so changes aren't saved."), Severity::error};
    if (s.safeMode) return HeaderWarning{localized("korvel restarted 3 times, so plugins are paused."), Severity::warning};
    if (s.status.switchNotice) return HeaderWarning{*s.status.switchNotice, Severity::warning};
    if (s.recovered) {
        // Only the file name is shown, not its folder: "/a/b/settings.old" becomes "settings.old".
        // It is appended to the translated sentence, so every translation has to end where the
        // name belongs.
        std::string kept = std::filesystem::path(s.recovered->kept).filename().string();
        return HeaderWarning{localized("Settings restored from the previous save; the damaged file is kept as ") + kept,
                             Severity::warning};
    }
    if (!s.pluginErrors.empty()) {
        // The map is ordered by id: its first entry is the smallest id.
        const auto& [id, message] = *s.pluginErrors.begin();
        return HeaderWarning{pluginName(id) + ": " + message, Severity::error};
    }
    if (s.status.outputName &&
        QString::fromStdString(*s.status.outputName).contains(QStringLiteral("eqmac"), Qt::CaseInsensitive))
        return HeaderWarning{localized("Output is eqMac's device. Quit eqMac to avoid double EQ."), Severity::warning};
    return std::nullopt;
}

// The profile's name stands in only during a capture failure. Without a status name and without
// that failure, the result is "Starting…" even if the profile has a name.
std::string headerOutputName(const DeviceStatus& status, const std::optional<OutputProfile>& output) {
    if (status.outputName) return *status.outputName;
    if (capturesNothing(status) && output && output->name) return *output->name;
    return localized("Starting…");
}

std::string headerRate(const DeviceStatus& status, const QLocale& locale) {
    return status.sampleRate ? Format::hz(*status.sampleRate, false, locale) : " ";
}

// An empty string counts as no note. With outputHeld empty and rateFollows false the result is
// none, even if rateNote has text; with outputHeld set, rateFollows is not looked at.
std::optional<std::string> headerRateNote(const DeviceStatus& status, bool rateFollows) {
    if (status.outputHeld && !status.outputHeld->empty()) return status.outputHeld;
    if (!rateFollows || !status.rateNote || status.rateNote->empty()) return std::nullopt;
    return status.rateNote;
}

// Either function in the source may be empty: the switch then reads as off, or ignores the click.
// Both are copied into the lambdas, so the binding does not lean on the source reference after
// construction.
EQSwitch::EQSwitch(const PanelSource& source, Executor& main, QWidget* parent)
    : ui::OnOffSwitch(ui::Binding<bool>{[read = source.enabled] { return read && read(); },
                                        [write = source.sound.setEnabled](const bool& on) {
                                            if (write) write(on);
                                        }},
                      true, {}, parent) {
    setAccessibleName(QString::fromStdString(localized("Equalizer")));
    // Redrawn when the value read changes, not on every set of it.
    app::bind(*this, main, [this, read = source.enabled] {
        const bool on = read && read();
        // shown_ starts without a value, so the first run passes this test even when the equaliser
        // is off.
        if (on == shown_) return;
        shown_ = on;
        update();
    });
}

namespace {

// The wordmark for the appearance, 20 px high; the word itself when the art is missing.
class Wordmark final : public QWidget {
public:
    explicit Wordmark(QWidget* parent) : QWidget(parent) {
        setAccessibleName("korvel");
        setFixedHeight(20);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        bool dark = ui::Appearances::of(this) == ui::Appearance::dark;
        const auto& art = dark ? Brand::wordmarkDark() : Brand::wordmarkLight();
        if (art) {
            QSizeF size = art->size();
            // Keeps the art's proportions at 20 px high: an image of 300 by 60 gives 300 * 20 / 60
            // = 100 px. The lower bound of 1 avoids a division by zero for an image without
            // height.
            double w = size.width() * 20 / std::max(1.0, size.height());
            // In a widget narrower than the scaled art, the image is squeezed sideways to fit, not
            // cropped.
            p.drawImage(QRectF(0, 0, std::min<double>(w, width()), 20), *art);
            return;
        }
        p.setFont(ui::Theme::font(ui::Theme::TextSize::title, QFont::DemiBold));
        p.setPen(ui::Theme::ink.color(ui::Appearances::of(this)));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, "korvel");
    }
};

}  // namespace

Header::Header(const PanelSource& source, Executor& main, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 13, 16, 11);
    column->setSpacing(static_cast<int>(ui::Theme::Space::tight));
    auto* row = new QHBoxLayout;
    row->setSpacing(static_cast<int>(ui::Theme::Space::item));
    wordmark_ = new Wordmark(this);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    name_ = new InkText({}, ui::Theme::TextSize::body, ui::Theme::ink, QFont::Medium, this);
    name_->setCut(InkText::Cut::middle);
    name_->setAlignment(Qt::AlignCenter);
    rate_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    rate_->setMonospacedDigits(true);
    rate_->setAlignment(Qt::AlignCenter);
    middle->addWidget(name_);
    middle->addWidget(rate_);
    switch_ = new EQSwitch(source, main, this);
    auto* switchBox = new QHBoxLayout;
    switchBox->addStretch(1);
    switchBox->addWidget(switch_);
    // The wordmark and the switch share the spare width: the middle stays centred.
    row->addWidget(wordmark_, 1);
    row->addLayout(middle, 0);
    row->addLayout(switchBox, 1);
    column->addLayout(row);
    // Full width under the row: a sentence does not fit beside the wordmark.
    rateNote_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, this);
    rateNote_->setCut(InkText::Cut::wrap);
    rateNote_->setAlignment(Qt::AlignCenter);
    rateNote_->setObjectName("header.rate-note");
    rateNote_->hide();
    column->addWidget(rateNote_);
    warningLine_ = new ui::SeverityLabel({}, ui::Severity::warning, ui::Theme::ink, this);
    warningLine_->setFont(ui::Theme::font(ui::Theme::TextSize::small));
    warningLine_->setLines(2);
    warningLine_->hide();
    column->addWidget(warningLine_);
    // Under the warning that korvel cannot record: the desktop's sound settings, where
    // the user lets it. Only this link opens them, and only the program found for them.
    settingsLink_ = new ui::TextLink({}, true, this);
    settingsLink_->setFont(ui::Theme::font(ui::Theme::TextSize::small));
    // The engine is tested at the click, since it may have gone after the link was shown.
    settingsLink_->onActivate = [engine = source.engine] {
        if (engine.live()) engine->openSoundSettings();
    };
    settingsLink_->hide();
    auto* linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->addWidget(settingsLink_);
    linkRow->addStretch(1);
    column->addLayout(linkRow);
    // Bound last because follow uses the widgets created above. The source is captured by value,
    // so later runs do not need the constructor's argument.
    app::bind(*this, main, [this, source] { follow(source); });
}

// Without a live engine a default status is used, and the store, safe mode and backup fields stay
// empty. The plugin errors come from a view of their own, so they can still produce a warning
// then.
void Header::follow(const PanelSource& source) {
    HeaderState state;
    state.status = source.engine.live() ? source.engine->status() : DeviceStatus{};
    if (source.engine.live()) {
        state.storeRefused = source.engine->storeRefused();
        state.safeMode = source.engine->safeMode();
        state.recovered = source.engine->recoveredFromBackup();
    }
    if (source.sound.plugins.live()) state.pluginErrors = source.sound.plugins->errors();
    std::optional<OutputProfile> output = source.sound.output.live() ? source.sound.output->currentOutput() : std::nullopt;
    name_->setText(QString::fromStdString(headerOutputName(state.status, output)));
    rate_->setText(QString::fromStdString(headerRate(state.status, QLocale())));
    // The rate plugin on: hosted, not bypassed, and switched on in its settings.
    bool follows = false;
    if (source.sound.plugins.live() && source.sound.plugins->enabled("dac-sync"))
        if (const auto shown = source.sound.plugins->shownPlugins(); shown && shown->dacSync)
            follows = shown->dacSync->enabled.value_or(false);
    const auto note = headerRateNote(state.status, follows);
    // Logs changes, not runs: the notes A, A, B, none, B write three lines, for A, B and B.
    if (note != noteShown_) {
        // What the user reads about the rate is in the log too, for a report read later.
        if (note) appLog("korvel: the panel's rate line says: " + *note);
        noteShown_ = note;
    }
    rateNote_->setText(note ? QString::fromStdString(*note) : QString());
    rateNote_->setVisible(note.has_value());
    showWarning(headerWarning(state));
    // The link belongs to the warning that korvel cannot record, and says what opens.
    auto opens = capturesNothing(state.status) && source.engine.live() ? source.engine->soundSettings() : std::nullopt;
    // The text is left alone when there is nothing to open, as the link is hidden on the next
    // line.
    if (opens) settingsLink_->setText(say(*opens));
    settingsLink_->setVisible(opens.has_value());
}

// Text and severity are both compared, so the same sentence with another severity builds a new
// label. An unchanged warning returns early and leaves the label and a running fade as they are.
void Header::showWarning(const std::optional<HeaderWarning>& warning) {
    if (warning == shown_) return;
    // The line as it was fades out while the new one fades in (at once under
    // reduced motion).
    const bool fades = isVisible() && !ui::ControlEnvironment::reduceMotion();
    // Has to run before the label is replaced or hidden, while the old line can still be captured.
    // A hidden line gives an empty strip at the bottom edge: in a header 60 px high, the rectangle
    // starts at y 60 with height 0.
    if (fades) warningChange_.capture(this, QRect(0, warningLine_->isHidden() ? height() : warningLine_->y(), width(),
                                                  warningLine_->isHidden() ? 0 : warningLine_->height()));
    shown_ = warning;
    if (warning) {
        // The new line takes the old one's place, above the link.
        auto* column = static_cast<QVBoxLayout*>(layout());
        // Read before the delete, because a destroyed widget drops out of its layout and could no
        // longer be found. The index is 2, after the row and the rate note, which keeps the link
        // row below. References taken earlier from warningLine() end with the delete.
        const int at = column->indexOf(warningLine_);
        delete warningLine_;
        warningLine_ = new ui::SeverityLabel(QString::fromStdString(warning->text), warning->severity,
                                             ui::Theme::ink, this);
        warningLine_->setFont(ui::Theme::font(ui::Theme::TextSize::small));
        // A long warning wraps once, then ends in an ellipsis; an error says what
        // stops korvel or the sound and what to do, and shows whole.
        warningLine_->setLines(warning->severity == ui::Severity::error ? 0 : 2);
        column->insertWidget(at, warningLine_);
    }
    // When the warning goes, the old label stays in the layout, hidden and with its old text, to
    // mark the place for the next one.
    warningLine_->setVisible(warning.has_value());
    if (fades) warningChange_.run({warningLine_}, ui::Motion::standard, ui::Motion::standard);
}

QString Header::outputName() const { return name_->text(); }
QString Header::rate() const { return rate_->text(); }
// isHidden tells whether the note itself was hidden, so the text is still returned while the panel
// is closed; isVisible would be false then.
QString Header::rateNote() const { return rateNote_->isHidden() ? QString() : rateNote_->text(); }

}  // namespace korvel::app
