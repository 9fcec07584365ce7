/*
 * Turns a volume reading into one of a few display states and drives a row of widgets from it. The
 * state chosen by `of` decides the status line, whether the volume keys are asked for and whether
 * the bar is shown; these word functions are static and need no widget. The constructor builds the
 * children first and binds `follow` last, and `follow` then puts the current reading on them.
 * Changes by the user go the other way, from the slider and the mute button to the held volume
 * view, which is tested for being live before it is used. The limiting readout is refreshed both
 * by `follow` and by the level line's wakes.
 */
#include "app/ui/panel/volume_row.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/support/format.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/panel/glyph_button.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/level_line.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

// The state of the read matters only for a device volume. A software volume ignores `read` and is
// told apart by `own`, where unset, true and false give three different states. With no volume at
// all, only an explicit unread gives a state; a stale or absent `read` gives none.
std::optional<VolumeShown> VolumeWords::of(const std::optional<Volume>& volume, std::optional<VolumeRead> read) {
    if (!volume) {
        // Empty with its value still written: g++ tests a compared optional's value before
        // its flag, and a bare nullopt leaves the value unset.
        std::optional shown(VolumeShown::unread);
        if (read != VolumeRead::unread) shown.reset();
        return shown;
    }
    if (!volume->software) {
        if (read == VolumeRead::stale) return VolumeShown::stale;
        if (read == VolumeRead::unread) return VolumeShown::unread;
        return VolumeShown::device;
    }
    if (!volume->own) return VolumeShown::softwareOwnUnread;
    return *volume->own ? VolumeShown::softwareWithOwn : VolumeShown::softwareNoOwn;
}

std::optional<std::string> VolumeWords::line(VolumeShown shown, bool keysReach, std::optional<AccessibilityAsk> ask) {
    const char* english = nullptr;
    const bool software = shown == VolumeShown::softwareNoOwn || shown == VolumeShown::softwareWithOwn ||
                          shown == VolumeShown::softwareOwnUnread;
    // An ask replaces the `keysReach` wording, since its sentences already say that the keys need
    // approval. An ask passed with a device state is ignored and the plain sentences below apply.
    if (ask && software) {
        const bool first = *ask == AccessibilityAsk::desktop;
        if (shown == VolumeShown::softwareWithOwn)
            english = first ? "korvel's volume. The volume keys need your approval: the desktop will ask."
                            : "korvel's volume. For the volume keys, allow them for korvel.";
        else
            english = first ? "korvel's volume. The volume keys can't move it yet. The desktop will ask for your approval first."
                            : "korvel's volume. The volume keys can't move it until you allow them for korvel.";
        return localized(english);
    }
    switch (shown) {
        case VolumeShown::device: return std::nullopt;
        case VolumeShown::stale:
            english = "This output's volume can't be read right now. The bar shows the last value while korvel tries again.";
            break;
        case VolumeShown::unread:
            english = "This output's volume can't be read yet. If this lasts, choose “korvel” under Settings > General > Volume.";
            break;
        case VolumeShown::softwareNoOwn:
            english = keysReach ? "korvel's volume. This output has none the system can set."
                                : "korvel's volume. The volume keys can't reach it on this desktop: use the slider.";
            break;
        case VolumeShown::softwareWithOwn:
            english = keysReach ? "korvel's volume, chosen in Settings. The volume keys move it, not this output's own volume."
                                : "korvel's volume, chosen in Settings. The volume keys can't reach it on this desktop.";
            break;
        case VolumeShown::softwareOwnUnread:
            english = keysReach ? "korvel's volume, chosen in Settings. The volume keys move it."
                                : "korvel's volume. The volume keys can't reach it on this desktop: use the slider.";
            break;
    }
    return localized(english);
}

// A missing `trusted` callback means there is nothing to approve, in step with `keysReach` in
// `words` and `follow`, which then counts the keys as working. A missing `approvable` gives no ask
// either, while a missing `asked` counts as not asked yet and gives `desktop`.
std::optional<AccessibilityAsk> VolumeWords::ask(std::optional<VolumeShown> shown, const PanelSource& source) {
    if (shown != VolumeShown::softwareNoOwn && shown != VolumeShown::softwareWithOwn &&
        shown != VolumeShown::softwareOwnUnread)
        return std::nullopt;
    if (!source.keys.trusted || source.keys.trusted()) return std::nullopt;
    if (!source.keys.approvable || !source.keys.approvable()) return std::nullopt;
    return source.keys.asked && source.keys.asked() ? AccessibilityAsk::settings : AccessibilityAsk::desktop;
}

// The ask is worked out first because it changes the wording of the line. `follow` combines the
// same calls for the widgets, so a new rule for what is shown has to reach both. For
// `softwareNoOwn` with keys that are untrusted, approvable and not asked for yet, the result is
// the sentence about the desktop asking first, then the label for `desktop`.
std::vector<std::string> VolumeWords::words(VolumeShown shown, const PanelSource& source) {
    std::vector<std::string> words;
    const auto asking = ask(shown, source);
    const bool keysReach = !source.keys.trusted || source.keys.trusted();
    if (auto said = line(shown, keysReach, asking)) words.push_back(*said);
    if (asking) words.push_back(AccessibilityAskWords::label(*asking));
    return words;
}

// An explicit false in `settable` wins over the rest, even for a software volume. Any other value
// goes on to the texts that tell whose volume it is.
std::string VolumeWords::help(const Volume& v) {
    if (v.settable == false) return localized("This device's volume can't be set from korvel");
    if (v.software) {
        if (!v.own) return localized("korvel's volume, chosen in Settings");
        if (*v.own) return localized("korvel's volume, chosen in Settings. This output's own volume is separate");
        return localized("This output has no volume the system can set, so korvel sets it");
    }
    return localized("The device's own volume, the same one the system sets");
}

ui::Icon VolumeWords::levelIcon(const Volume& v) {
    // The comparison is negated so that a NaN level also gives the off symbol, like a level at or
    // below the minimum.
    if (v.mute || !(v.db > v.minDb)) return ui::Icon::levelOff;
    double f = v.db - v.minDb;
    // The level becomes a fraction of the range: -30 in a range of -60 to 0 is 30 / 60 = 0.5, the
    // middle symbol. A range of 1 dB or less is not divided, which also keeps an empty or inverted
    // range from dividing by zero or by a negative number; the dB above the minimum are then
    // compared with the thirds directly.
    if (v.maxDb - v.minDb > 1) f /= v.maxDb - v.minDb;
    if (f < 1.0 / 3) return ui::Icon::levelLow;
    if (f < 2.0 / 3) return ui::Icon::levelMid;
    return ui::Icon::levelHigh;
}

// Doubling makes half decibels whole numbers for the rounding: -10.25 becomes -20.5, rounds to -21
// and returns as -10.5, while 3.2 becomes 6.4, rounds to 6 and returns as 3.
double VolumeWords::rounded(double db) { return std::round(db * 2) / 2; }

VolumeRow::VolumeRow(const PanelSource& source, Executor& main, QWidget* parent)
    : QWidget(parent), recheck_(source.keys.recheck) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 11, 16, 0);
    column->setSpacing(6);
    // The closures below hold copies of the view and of `source`, because the reference passed in
    // need not outlive this constructor.
    const HeldView<VolumeView> held = source.volume;
    Read read = [held]() -> std::optional<Volume> { return held.live() ? held->shownVolume() : std::nullopt; };
    column->addWidget(buildBar(source, main, read));
    caption_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    caption_->setCut(InkText::Cut::wrap);
    column->addWidget(caption_);
    // The status line, and beside it the ask for the volume keys when there is one.
    auto* status = new QHBoxLayout;
    status->setSpacing(gap);
    line_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    line_->setCut(InkText::Cut::wrap);
    ask_ = new AccessibilityButton(source.keys.ask, AccessibilityButton::Style::panel, this);
    ask_->setObjectName("panel.volume.ask");
    status->addWidget(line_, 1, Qt::AlignVCenter);
    status->addWidget(ask_, 0, Qt::AlignVCenter);
    column->addLayout(status);

    // The limiting readout beside the level line: the dB the limiter holds off, kept in
    // its place but unseen under half a decibel; it falls with the line's wakes too.
    showLimiting = [this, levels = source.sound.levels] {
        auto limiting = LevelScale::readout(levels.live() ? levels->heldReduction() : 0);
        limiting_->setText(QString::fromStdString(limiting.value_or(Format::db(-120, true, QLocale()))));
        ui::setOpacity(limiting_, limiting ? 1.0 : 0.0);
        // The label keeps a text even while it is transparent, so its text cannot tell whether a
        // readout is shown. This flag does, and `limiting()` relies on it.
        limitingShown_ = limiting.has_value();
    };
    level_->woke = [this] { showLimiting(); };
    mute_->onActivate = [read, held] {
        // The volume is read again at the press, so the toggle starts from the current mute state
        // and not from the one last drawn. The empty first argument leaves the level out of the
        // change.
        auto v = read();
        if (v && held.live()) held->changeVolume(std::nullopt, !v->mute);
    };
    // This comes last because `follow` uses the bar, the caption, the line, the ask button and
    // `showLimiting`; calling that function while it is still empty would throw.
    app::bind(*this, main, [this, source, read] { follow(source, read()); });
}

// Both rows use the same icon width, gap and readout width and give the stretch to their middle
// widget, so the level line sits under the slider. Widgets that `follow` and the constructor's
// closures use are created here, so this has to run before either.
QWidget* VolumeRow::buildBar(const PanelSource& source, Executor& main, const Read& read) {
    bar_ = new QWidget(this);
    auto* bar = new QVBoxLayout(bar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    auto* upper = new QHBoxLayout;
    upper->setSpacing(gap);
    mute_ = new GlyphButton(ui::Icon::levelHigh, iconWidth, 14, bar_);
    // The getter asks `read` for the value and falls back to 0 when there is no volume. The setter
    // rounds to half a decibel before sending, and drops the change when the view is no longer
    // live.
    slider_ = new ui::DetentSlider(
        ui::Binding<double>{[read] {
                                auto v = read();
                                return v ? v->db : 0.0;
                            },
                            [held = source.volume](const double& db) {
                                if (held.live()) held->setVolume(VolumeWords::rounded(db));
                            }},
        {}, bar_);
    slider_->setAccessibleName(QString::fromStdString(localized("Volume")));
    readout_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, bar_);
    readout_->setMonospacedDigits(true);
    readout_->setBoxWidth(readoutWidth);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    upper->addWidget(mute_);
    upper->addWidget(slider_, 1);
    upper->addWidget(readout_);
    auto* lower = new QHBoxLayout;
    lower->setSpacing(gap);
    muteRoom_ = new QWidget(bar_);
    muteRoom_->setFixedSize(iconWidth, 1);
    level_ = new LevelLine(source, main, bar_);
    limiting_ = new InkText({}, ui::Theme::TextSize::micro, ui::Theme::caution, QFont::Normal, bar_);
    limiting_->setBoxWidth(readoutWidth);
    limiting_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lower->addWidget(muteRoom_);
    lower->addWidget(level_, 1);
    lower->addWidget(limiting_);
    bar->addLayout(upper);
    bar->addLayout(lower);
    return bar_;
}

void VolumeRow::follow(const PanelSource& source, const std::optional<Volume>& volume) {
    auto status = source.engine.live() ? source.engine->status() : DeviceStatus{};
    auto shown = VolumeWords::of(volume, status.volumeRead);
    bool keysReach = !source.keys.trusted || source.keys.trusted();
    // An unread device volume hides the bar even when a volume is present, while a stale one keeps
    // it with the last values. The test for `volume` also guards the dereference in the next step.
    bool barShown = volume && shown && *shown != VolumeShown::unread;
    bar_->setVisible(barShown);
    if (barShown) showBar(*volume, shown == VolumeShown::stale);
    showLimiting();
    // Only a device volume that was read well gets the caption; in the stale and unread states the
    // status line speaks instead.
    bool captionShown = shown == VolumeShown::device && volume && volume->settable == false;
    caption_->setText(captionShown ? QString::fromStdString(VolumeWords::help(*volume)) : QString());
    caption_->setVisible(captionShown);
    const auto asking = VolumeWords::ask(shown, source);
    auto words = shown ? VolumeWords::line(*shown, keysReach, asking) : std::nullopt;
    line_->setText(QString::fromStdString(words.value_or("")));
    ui::reveal(line_, words.has_value());
    // Without an ask the button keeps its former title, which is harmless because it is hidden
    // just below.
    if (asking) ask_->setAsk(*asking);
    ui::reveal(ask_, asking.has_value() && words.has_value());
}

// A stale reading disables the slider and the mute button but leaves them in view. Only an
// explicit false in `settable` or `muteSettable` takes the movement or the button away. The
// slider's two dimming factors multiply, so a muted and stale volume is drawn at 0.5 * 0.4 = 0.2.
void VolumeRow::showBar(const Volume& volume, bool stale) {
    bool movable = volume.settable != false && !stale;
    bool muteShown = volume.muteSettable != false;
    mute_->setVisible(muteShown);
    muteRoom_->setVisible(muteShown);
    mute_->setIcon(VolumeWords::levelIcon(volume));
    mute_->setEnabled(!stale);
    mute_->setToolTip(QString::fromStdString(localized(volume.mute ? "Unmute" : "Mute")));
    mute_->setAccessibleName(mute_->toolTip());
    ui::DetentSlider::Options options;
    options.lower = volume.minDb;
    // Keeps the range from being inverted when a device reports a maximum below its minimum; the
    // range is then empty.
    options.upper = std::max(volume.minDb, volume.maxDb);
    options.round = &VolumeWords::rounded;
    if (slider_->options().lower != options.lower || slider_->options().upper != options.upper)
        slider_->setOptions(options);
    slider_->setEnabled(movable);
    slider_->setToolTip(QString::fromStdString(VolumeWords::help(volume)));
    slider_->follow();
    // Muted, the slider is drawn at half strength; stale, with the rest of its row.
    ui::setOpacity(slider_, (volume.mute ? 0.5 : 1.0) * (stale ? 0.4 : 1.0));
    readout_->setText(QString::fromStdString(volume.mute ? localized("Muted") : Format::db(volume.db, true, QLocale())));
    // The upper row fades while the reading is stale; the level line stays.
    ui::setOpacity(mute_, stale ? 0.4 : 1.0);
    ui::setOpacity(readout_, stale ? 0.4 : 1.0);
}

// The callback was copied from the source at construction and may be empty, hence the test.
void VolumeRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (recheck_) recheck_();
}

QString VolumeRow::readout() const { return readout_->text(); }
QString VolumeRow::limiting() const { return limitingShown_ ? limiting_->text() : QString(); }
// `isHidden` looks at the widget's own state, so the text is still reported while only a parent or
// the window is not showing; `isVisible` would be false then.
QString VolumeRow::line() const { return !line_->isHidden() ? line_->text() : QString(); }
QString VolumeRow::caption() const { return !caption_->isHidden() ? caption_->text() : QString(); }

}  // namespace korvel::app
