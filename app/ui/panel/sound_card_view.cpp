/*
 * Builds one sound card widget and keeps it in step with the plugin store. The constructor lays
 * out the header, builds the card's controls once into a hidden part below it, and binds refresh()
 * last. refresh() reads the settings afresh from the held view and works out what shows, then
 * hands colours to restyle() and the open part to showOpenPart(). Edits travel the other way,
 * through bindings and callbacks that write to the source while it is live. The card itself holds
 * passing state such as hover, press and running animations, and the static SoundCards helpers
 * turn plugin and output state into answers without touching a widget.
 */
#include "app/ui/panel/sound_card_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/help/tip_info.h"
#include "app/ui/help/tip_on_screen.h"
#include "app/ui/kit/controls/control_look.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/motion/opacity.h"
#include "app/ui/kit/motion/scale.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/sound_card_controls.h"
#include "app/ui/panel/tone_card.h"
#include "app/ui/panel/tone_start_from.h"
#include "app/ui/windowing/binding.h"
#include "app/wire/apps.h"
#include "app/wire/tone.h"

namespace korvel::app {

namespace {

// Copies out the first hosted plugin with this id. A dead source and an unknown id both give
// nullopt, which notRunning() words as "Not running" and warns() answers with false.
std::optional<PluginInfo> hostedEntry(const HeldView<PluginCardsView>& source, const std::string& id) {
    if (!source.live()) return std::nullopt;
    for (const auto& plugin : source->hostedPlugins())
        if (plugin.id == id) return plugin;
    return std::nullopt;
}

// Returns by value and falls back to an empty Plugins when the source is dead or has none, so
// callers can read a field without checking the source first. They still have to handle each field
// being empty.
Plugins pluginsOf(const HeldView<PluginCardsView>& source) {
    auto plugins = source.live() ? source->plugins() : std::nullopt;
    return plugins.value_or(Plugins{});
}

// A small icon, drawn in a swatch, turned by a quarter while `turned` says so.
class Glyph final : public QWidget {
public:
    Glyph(ui::Icon icon, double side, ui::Theme::Swatch ink, QWidget* parent)
        : QWidget(parent), icon_(icon), ink_(ink) {
        setFixedSize(static_cast<int>(side), static_cast<int>(side));
        // The glyph lets mouse events through, so a press on the chevron reaches the card behind
        // it and opens it like the rest of the header.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // `turned`: the share of a quarter turn, 0 to 1.
    void set(double turned, double opacity) {
        turned_ = turned;
        opacity_ = opacity;
        update();
    }
    // Draws in `colour` instead of the swatch (a colour on its way between two).
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        QRectF box(rect());
        // Turns about the centre of the box: the origin moves to the centre, the painter rotates,
        // and the origin moves back. Without the two moves the icon would swing around its top
        // left corner. A `turned_` of 0.5 gives 45 degrees.
        if (turned_ != 0) {
            p.translate(box.center());
            p.rotate(90 * turned_);
            p.translate(-box.center());
        }
        // The swatch is resolved at each paint and so follows a change of appearance by itself. A
        // colour given through setColour() is fixed and hides the swatch from then on, so whoever
        // set it has to send a new one when the appearance changes.
        ui::Icons::paint(p, icon_, box, colour_ ? *colour_ : ink_.color(ui::Appearances::of(this)));
    }

private:
    ui::Icon icon_;
    ui::Theme::Swatch ink_;
    std::optional<QColor> colour_;
    double turned_ = 0;
    double opacity_ = 1;
};

// The comparison belongs to ToneSettings but serves the DAC rate plugin's version here too. A
// missing version is passed on as it is, so the answer for it is decided there.
bool versionAtLeast(const std::optional<std::string>& version, std::initializer_list<std::int64_t> minimum) {
    const std::vector<std::int64_t> wanted(minimum);
    return ToneSettings::version(version, wanted);
}

}  // namespace

// Shared by all cards of the process and kept in memory. The switch and the level choice both
// write it, and both skip `off`, so that turning the switch on has a real level to bring back.
Crossfeed SoundCardView::crossfeedLevel = Crossfeed::medium;

std::string SoundCards::notRunning(const std::optional<PluginInfo>& plugin) {
    if (plugin && plugin->state == "failed")
        return plugin->reason ? localized("Stopped: ") + *plugin->reason : localized("Stopped");
    if (plugin && plugin->state == "manual_retry") return localized("Off: korvel started without it");
    return localized("Not running");
}

bool SoundCards::warns(const std::optional<PluginInfo>& plugin) {
    return plugin && (plugin->state == "failed" || plugin->state == "manual_retry");
}

bool SoundCards::hasControls(SoundCard card) {
    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when a card is added. The answer decides focus, key and mouse handling, whether the chevron
    // is drawn, and whether toggle() does anything.
    switch (card) {
        case SoundCard::tone:
        case SoundCard::crossfeed:
        case SoundCard::widener:
        case SoundCard::dacSync:
        case SoundCard::convolver: return true;
        case SoundCard::loudness:
        case SoundCard::limiter:
        case SoundCard::linearPhase: return false;
    }
    return false;
}

std::optional<std::string> SoundCards::gated(SoundCard card, const std::optional<OutputProfile>& output) {
    if (card != SoundCard::crossfeed && card != SoundCard::widener) return std::nullopt;
    // An output whose kind is not set gives no note, even if its gated list names the card,
    // because the sentence has to say what the output is set as.
    if (!output || !output->kind) return std::nullopt;
    const std::string id = cardID(card);
    if (std::find(output->gated.begin(), output->gated.end(), id) == output->gated.end()) return std::nullopt;
    // Any kind other than headphones reads as Speakers. For an output named "Desk" that is not set
    // as headphones and gates this card, the unlocalized result is "Not used on Desk: it's set as
    // Speakers in Settings > Outputs".
    const std::string kind = *output->kind == OutputKind::headphones ? "Headphones" : "Speakers";
    return localized("Not used on ") + (output->name ? *output->name : localized("This output")) +
           localized(": it's set as ") + localized(kind) + localized(" in Settings > Outputs");
}

std::optional<ShownTip> SoundCards::tip(const HeldView<PluginCardsView>& source, SoundCard card) {
    if (!source.live()) return std::nullopt;
    const auto tips = source->cardTips();
    const auto at = tips.find(cardID(card));
    if (at == tips.end()) return std::nullopt;
    return at->second;
}

SoundCardView::SoundCardView(SoundCard card, const HeldView<PluginCardsView>& source, Executor& main,
                             std::optional<ui::Binding<bool>> open, QWidget* parent)
    : QWidget(parent), card_(card), source_(source), main_(main), open_(std::move(open)) {
    const std::string title = localized(cardText(card).title);
    setAccessibleName(QString::fromStdString(title));
    setObjectName(QString::fromStdString(cardIdentifier(card)));
    setToolTip(QString::fromStdString(localized(cardText(card).help)));
    // Only a card that can open takes the keyboard focus, since Return and Space do nothing on the
    // others.
    if (open_ && SoundCards::hasControls(card)) setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(static_cast<int>(ui::Theme::Space::item), static_cast<int>(ui::Theme::Space::tight),
                               static_cast<int>(ui::Theme::Space::item), static_cast<int>(ui::Theme::Space::tight));
    column->setSpacing(0);

    header_ = new QWidget(this);
    // The row a user presses to open the card (and reads the card by), as every card names it.
    header_->setObjectName("plugins.row");
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(ui::Theme::Space::section));
    // The title block: the chevron on the title's line, centred on it, and the status line
    // under the title.
    auto* titleBlock = new QGridLayout;
    titleBlock->setContentsMargins(0, 0, 0, 0);
    titleBlock->setHorizontalSpacing(static_cast<int>(ui::Theme::Space::tight));
    titleBlock->setVerticalSpacing(1);
    title_ = new InkText(QString::fromStdString(title), ui::Theme::TextSize::callout, ui::Theme::ink, QFont::Normal,
                         header_);
    // Every card with an open binding gets a chevron, even one without controls. showOpenPart()
    // draws it there at opacity 0, so it still takes its place in the grid and the titles of all
    // cards line up.
    if (open_) {
        chevron_ = new Glyph(ui::Icon::deeper, ui::Theme::TextSize::micro + 1, ui::Theme::inkSecondary, header_);
        titleBlock->addWidget(chevron_, 0, 0, Qt::AlignCenter);
    }
    titleBlock->addWidget(title_, 0, 1);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(static_cast<int>(ui::Theme::Space::tight));
    warningMark_ = new Glyph(ui::Icon::warning, ui::Theme::TextSize::small, ui::Theme::warning, header_);
    status_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, header_);
    why_ = new ui::TipInfo({}, std::nullopt, false, header_);
    why_->hide();
    statusLine->addWidget(warningMark_);
    statusLine->addWidget(status_);
    statusLine->addWidget(why_);
    // This stretch has to stay the last item of the line: refresh() finds it as count() - 1 when
    // it moves the free width between the status text and the empty end.
    statusLine->addStretch(1);
    statusLine_ = statusLine;
    titleBlock->addLayout(statusLine, 1, 1);
    titleBlock->setColumnStretch(1, 1);
    row->addLayout(titleBlock, 1);

    // The switch holds no setting of its own. Its getter asks the store each time, and its setter
    // writes to the store.
    switch_ = new ui::OnOffSwitch(
        ui::Binding<bool>{[this] { return soundCardOn(card_, pluginsOf(source_)); },
                          [this](const bool& on) {
                              if (card_ == SoundCard::crossfeed) {
                                  // The switch brings back the level the user last had on.
                                  const auto& crossfeed = pluginsOf(source_).crossfeed;
                                  const Crossfeed now = crossfeed ? crossfeed->level.value_or(Crossfeed::off) : Crossfeed::off;
                                  // The level has to be noted before the store is set to `off`,
                                  // since afterwards it could not be read back. If medium was on,
                                  // switching off keeps medium here and writes off, and switching
                                  // on writes medium again. Switching off when the level is
                                  // already off leaves the remembered one alone.
                                  if (!on && now != Crossfeed::off) crossfeedLevel = now;
                                  if (source_.live()) source_->setCrossfeed(on ? crossfeedLevel : Crossfeed::off);
                                  return;
                              }
                              if (source_.live()) source_->setCardOn(card_, on);
                          }},
        false, {}, header_);
    switch_->setAccessibleName(QString::fromStdString(title));
    switch_->setObjectName("sound-card.switch");
    tryAgain_ = new ui::ActionButton(ui::ActionButton::Kind::control, say("Try again"), 34, false, header_);
    tryAgain_->setObjectName("sound-card.retry");
    tryAgain_->onActivate = [this] {
        // As with the other writes in this card, a click does nothing once the source is no longer
        // live.
        if (source_.live()) source_->tryAgain(cardID(card_));
    };
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    row->addWidget(tryAgain_, 0, Qt::AlignVCenter);
    column->addWidget(header_);

    openPart_ = new QWidget(this);
    auto* below = new QVBoxLayout(openPart_);
    below->setContentsMargins(0, 10, 0, 0);
    below->setSpacing(10);
    column->addWidget(openPart_);
    // Starts hidden because showOpenPart() compares against isHidden(): the first refresh of an
    // open card then counts as a change and shows the part.
    openPart_->hide();
    buildControls();
    // Comes last because refresh() uses the header, the open part and the controls without
    // checking that the first two exist.
    app::bind(*this, main, [this] { refresh(); });
}

QRect SoundCardView::chevronBox() const {
    if (!chevron_) return {};
    return QRect(chevron_->mapTo(this, QPoint(0, 0)), chevron_->size());
}

QRect SoundCardView::titleBox() const { return QRect(title_->mapTo(this, QPoint(0, 0)), title_->size()); }

// Runs once, from the constructor. `extras_` holds the choice placed at the top (crossfeed levels,
// the tone's starting points) and `controls_` the main controls below it; a card may have either,
// both or neither. They read through callbacks, so they stay valid while the settings change under
// them.
void SoundCardView::buildControls() {
    // The cast relies on the constructor having given the open part a QVBoxLayout before this
    // call.
    auto* below = static_cast<QVBoxLayout*>(openPart_->layout());
    switch (card_) {
        case SoundCard::crossfeed:
            extras_ = crossfeedLevels({[this] {
                                           const auto& crossfeed = pluginsOf(source_).crossfeed;
                                           return crossfeed ? crossfeed->level.value_or(Crossfeed::off) : Crossfeed::off;
                                       },
                                       [this](const Crossfeed& level) {
                                           // A level picked here also becomes the one the header
                                           // switch brings back. Off is left out, or the switch
                                           // would turn on to off.
                                           if (level != Crossfeed::off) crossfeedLevel = level;
                                           if (source_.live()) source_->setCrossfeed(level);
                                       }},
                                      openPart_);
            // The left alignment keeps the row at its own width; without it the layout would
            // stretch it across the card.
            below->addWidget(extras_, 0, Qt::AlignLeft);
            break;
        case SoundCard::widener:
            controls_ = new WidenerControls([this] { return pluginsOf(source_).widener.value_or(WidenerSettings{}); },
                                            [this](const std::function<void(WidenerSettings&)>& edit) {
                                                if (source_.live()) source_->setWidener(edit);
                                            },
                                            openPart_);
            below->addWidget(controls_);
            break;
        case SoundCard::dacSync: {
            DacSyncControls::Options options;
            // Read once, when the card is built: the two options below stay as they are for the
            // life of this card.
            const auto version = source_.live() ? source_->dacSyncVersion() : std::nullopt;
            options.hasPause = versionAtLeast(version, {1, 2, 0});
            options.hasAutoPause = versionAtLeast(version, {1, 3, 0});
            options.name = [](const std::string& id) { return appName(id); };
            controls_ = new DacSyncControls([this] { return pluginsOf(source_).dacSync.value_or(DacSyncSettings{}); },
                                            std::move(options),
                                            [this](const std::function<void(DacSyncSettings&)>& edit) {
                                                if (source_.live()) source_->setDacSync(edit);
                                            },
                                            {[this] { return more_; }, [this](const bool& more) { more_ = more; }},
                                            openPart_);
            below->addWidget(controls_);
            break;
        }
        case SoundCard::convolver:
            controls_ = new ConvolverFile([this] { return pluginsOf(source_).convolver.value_or(ConvolverSettings{}); },
                                          [this] {
                                              if (source_.live()) source_->chooseImpulse();
                                          },
                                          openPart_);
            below->addWidget(controls_);
            break;
        case SoundCard::tone: {
            // Captures only `this`, so it can be copied into both widgets below, and each call
            // reads the current settings. Default ToneSettings stand in when the store has none.
            auto shown = [this] { return pluginsOf(source_).tone.value_or(ToneSettings{}); };
            extras_ = new ToneStartFrom(shown,
                                        [this](const TonePreset& preset) {
                                            if (source_.live()) source_->chooseTone(preset);
                                        },
                                        openPart_);
            below->addWidget(extras_, 0, Qt::AlignLeft);
            controls_ = new ToneCard(
                [this, shown] {
                    if (source_.live()) return source_->tone(shown());
                    // With a dead source the card still needs something to draw, so it gets a
                    // ToneSource with just the settings filled in. These are the defaults then,
                    // because pluginsOf() is empty without a live source.
                    ToneSource bare;
                    bare.tone = shown();
                    return bare;
                },
                {[this] { return more_; }, [this](const bool& more) { more_ = more; }}, true, main_, openPart_);
            below->addWidget(controls_);
            break;
        }
        case SoundCard::loudness:
        case SoundCard::limiter:
        case SoundCard::linearPhase: break;
    }
    // These are the two cards SoundCards::gated() can answer for. On all others `gated_` stays
    // null, which is why refresh() tests it. Being added last, the note sits below the controls.
    if (card_ == SoundCard::crossfeed || card_ == SoundCard::widener) {
        gated_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, openPart_);
        gated_->setCut(InkText::Cut::wrap);
        below->addWidget(gated_);
    }
}

// Brings the whole card in line with the store and may run any number of times. The order matters:
// the old status line is captured before its text changes, `shownOpen_` is set before restyle()
// reads it, and the visibility of the extras is settled before the open part is decided.
void SoundCardView::refresh() {
    const Plugins plugins = pluginsOf(source_);  // observed: the card follows the settings
    const bool isRunning = running();
    const auto hosted = hostedEntry(source_, cardID(card_));
    // A stopped plugin closes the card without touching the binding, so a card that was open opens
    // again when its plugin comes back. Without a binding, a running card counts as open.
    shownOpen_ = isRunning && (!open_ || open_->get());
    const auto nextTip = isRunning ? SoundCards::tip(source_, card_) : std::nullopt;
    // Has to come before `tip_` and the status text are replaced: it compares the new tip with the
    // old one and takes a picture of the line as it still looks.
    crossfadeTip(nextTip);
    tip_ = nextTip;
    // The rate plugin's line says why the output does not follow the track, when it does not.
    const auto held = isRunning && card_ == SoundCard::dacSync && source_.live() ? source_->rateNote() : std::nullopt;
    if (held.has_value() != noteShown_) {
        // A whole sentence about the output wraps across the line's width; the card's own
        // line keeps to one.
        noteShown_ = held.has_value();
        // The policy is read before the cut changes, so that going back to one line restores the
        // vertical part as it was, with Preferred across.
        const QSizePolicy kept = status_->sizePolicy();
        status_->setCut(noteShown_ ? InkText::Cut::wrap : InkText::Cut::tail);
        if (!noteShown_) status_->setSizePolicy(QSizePolicy(QSizePolicy::Preferred, kept.verticalPolicy()));
        // The free width goes to one of two places. With a note the text has stretch 1 and the
        // empty end 0, so the sentence wraps over the full width; without one it is 0 and 1, and
        // the "Why" stays right beside the text.
        statusLine_->setStretchFactor(status_, noteShown_ ? 1 : 0);
        statusLine_->setStretch(statusLine_->count() - 1, noteShown_ ? 0 : 1);
    }
    // A tip wins over the rate note, and the note over the card's own line. Both are empty when
    // the plugin is not running, so the not-running sentence is never hidden by either.
    if (tip_)
        status_->setText(QString::fromStdString(tip_->text));
    else if (held)
        status_->setText(QString::fromStdString(*held));
    else
        status_->setText(QString::fromStdString(isRunning ? localized(cardText(card_).line) : SoundCards::notRunning(hosted)));
    // The line explains the card, unless a tip speaks there; the tip's reason is its "Why".
    status_->setToolTip(tip_ ? QString() : QString::fromStdString(localized(cardText(card_).help)));
    const QString why = tip_ ? QString::fromStdString(tip_->why) : QString();
    if (!why.isEmpty()) why_->set(why, ui::tipHelp(tip_));
    why_->setVisible(!why.isEmpty());
    ui::drawsTip(status_, tip_, source_.live() ? source_->tips() : HeldView<TipsView>{});
    warningMark_->setVisible(!isRunning && SoundCards::warns(hosted));
    title_->setWeight(shownOpen_ && open_ ? QFont::DemiBold : QFont::Normal);
    // The switch and "Try again" are exact opposites, so one of the two shows at any time.
    switch_->setVisible(isRunning);
    // The convolver cannot be switched until it has an impulse file; the other cards' switches are
    // always enabled.
    switch_->setEnabled(card_ != SoundCard::convolver || (plugins.convolver && plugins.convolver->file));
    switch_->follow();
    tryAgain_->setVisible(!isRunning);
    restyle();
    // A tip that already says the output leaves the plugin out stands for the note.
    const bool tipSaysGated = tip_ && (tip_->tip == "SND-04" || tip_->tip == "SND-05");
    const auto gated = gated_ && !tipSaysGated
                           ? SoundCards::gated(card_, source_.live() ? source_->currentOutput() : std::nullopt)
                           : std::nullopt;
    if (gated_) {
        gated_->setText(gated ? QString::fromStdString(*gated) : QString());
        gated_->setVisible(gated.has_value());
    }
    // The cast tells which widget the card was built with. It gives null for another kind and for
    // a card without extras, so no test on `card_` is needed.
    if (auto* start = dynamic_cast<ToneStartFrom*>(extras_)) {
        // From tone 1.2.0 on, with settings to start from.
        const auto version = source_.live() ? source_->toneVersion() : std::nullopt;
        start->setVisible(plugins.tone && versionAtLeast(version, {1, 2, 0}));
        start->refresh();
    }
    if (auto* dac = dynamic_cast<DacSyncControls*>(controls_)) dac->refresh();
    if (auto* file = dynamic_cast<ConvolverFile*>(controls_)) file->refresh();
    if (extras_) extras_->update();
    if (controls_) controls_->update();
    // Asks isHidden() and not isVisible(): a child of a hidden parent is never visible, so while
    // the open part is closed isVisible() would say no and a card with only extras could never
    // open.
    const bool extrasShown = extras_ && !extras_->isHidden();
    // An open state alone is not enough. A running loudness card in the editor has `shownOpen_`
    // true but nothing to put below the header, so its part stays hidden.
    const bool showPart = shownOpen_ && (extrasShown || controls_ || (gated_ && gated));
    showOpenPart(showPart);
    // Set at the end, so that the first pass finds it false and takes up the card's state directly
    // instead of animating into it.
    refreshed_ = true;
    update();
}

void SoundCardView::showOpenPart(bool shown) {
    const bool hasControls = SoundCards::hasControls(card_);
    const bool animate = refreshed_ && isVisible() && !ui::ControlEnvironment::reduceMotion() &&
                         !ui::ControlEnvironment::keyPressJustNow();
    ui::FrameSource* source = &ui::FrameSource::of(this);
    // The chevron is stored as a plain QWidget because Glyph is known only in this source file;
    // the constructor makes no other kind, which is what the cast rests on.
    auto turnChevron = [this, hasControls] {
        if (chevron_) static_cast<Glyph*>(chevron_)->set(turn_.value(), hasControls ? 1 : 0);
    };
    turn_.animate(shownOpen_ ? 1 : 0, animate ? ui::Motion::settle : ui::Motion::snap, source, turnChevron);
    // Called once by hand as well, so the glyph gets its turn and opacity even if the animation
    // has no step to report.
    turnChevron();
    // A part that is fading out counts as no longer shown. Opening the card again in mid-fade
    // therefore takes the branch below, and a further refresh while closing does not start the
    // fade anew.
    const bool showing = !openPart_->isHidden() && !partGoing_;
    if (shown == showing) return;
    const ui::Transition fade = ui::Transition::fadeThrough();
    if (shown) {
        // Withdraws a pending close: the fade-out callback hides the part only while this flag is
        // set.
        partGoing_ = false;
        openPart_->show();
        partFade_.jump(0);
        partFade_.animate(1, animate ? fade.in : ui::Motion::snap, source,
                          [this] { ui::setOpacity(openPart_, partFade_.value()); });
        // The opacity is applied right away, so the part is not drawn at full strength before the
        // first step of the fade.
        ui::setOpacity(openPart_, partFade_.value());
        return;
    }
    // Going, it fades out in place before the card closes up.
    partGoing_ = true;
    partFade_.animate(0, animate ? fade.out : ui::Motion::snap, source, [this] {
        ui::setOpacity(openPart_, partFade_.value());
        // The part stays in the layout until the fade has reached 0, and only then gives up its
        // height. Its opacity goes back to 1 once hidden, so no faded value is left on the widget.
        if (partFade_.value() <= 0 && partGoing_) {
            partGoing_ = false;
            openPart_->hide();
            ui::setOpacity(openPart_, 1);
        }
    });
    // A snap ends without moving, so the part is hidden here and does not depend on a callback. If
    // the callback has already done it, the same steps simply repeat without effect.
    if (!partFade_.moving()) {
        partGoing_ = false;
        openPart_->hide();
        ui::setOpacity(openPart_, 1);
    }
}

void SoundCardView::crossfadeTip(const std::optional<ShownTip>& next) {
    // Tips are told apart by their id; a new text of the same tip just shows.
    const auto id = [](const std::optional<ShownTip>& tip) { return tip ? std::optional(tip->tip) : std::nullopt; };
    // Nothing fades on the first refresh, when the tip keeps its id (no tip before and after
    // counts as the same), or while the card is not visible.
    if (!refreshed_ || id(next) == id(tip_) || !isVisible()) return;
    if (ui::ControlEnvironment::reduceMotion()) {
        tipChange_.finish();
        return;
    }
    // The line as drawn now, from the status text to the card's right edge.
    const QRect line(status_->geometry().topLeft(), QPoint(header_->width() - 1, status_->geometry().bottom()));
    // Uniting with an empty QRect leaves the line as it is, so a hidden "Why" adds nothing to the
    // picture.
    tipChange_.capture(header_, line.united(why_->isHidden() ? QRect() : why_->geometry()));
    tipChange_.run({status_, why_}, ui::Motion::settle, ui::Motion::settle);
}

void SoundCardView::restyle(bool now) {
    // Open: the open fill (deeper while pressed); closed: lit like a grey control while the
    // pointer or the focus is on a card that opens.
    const bool isRunning = running();
    const bool opens = open_ && SoundCards::hasControls(card_) && isRunning;
    const bool highlighted = opens && (hovered_ || hasFocus());
    std::optional<ui::Theme::Swatch> fill;
    std::optional<ui::Theme::Swatch> border;
    if (shownOpen_ && open_) {
        fill = pressed_ && opens ? ui::Theme::inkTrack : ui::Theme::wash;
    } else if (opens) {
        ui::ControlPhase phase;
        // Focus is passed on as hover, so a card reached by keyboard lights up like one under the
        // pointer.
        phase.hovered = highlighted;
        phase.pressed = pressed_;
        ui::ControlLook look;
        // Starts from a look without a fill, so what comes back is what the lift itself adds.
        look.fill.reset();
        const ui::ControlLook lifted = ui::greyLift(look, phase, ui::Theme::inkTertiary, 0.5);
        fill = lifted.fill;
        border = lifted.border;
    }
    const ui::Appearance look = ui::Appearances::of(this);
    const QColor clear(0, 0, 0, 0);
    const QColor fillTo = fill ? fill->color(look) : clear;
    const QColor borderTo = border ? border->color(look) : clear;
    const QColor inkTo = (highlighted ? ui::Theme::ink : ui::Theme::inkSecondary).color(look);
    // On the first call `styledFor_` is empty and so differs from any appearance: the colours jump
    // into place. Later calls under the same appearance glide, unless `now` is set.
    if (now || styledFor_ != look) {
        styledFor_ = look;
        fill_.jump(fillTo);
        border_.jump(borderTo);
        chevronInk_.jump(inkTo);
    } else {
        const ui::Motion motion = ui::underReduceMotion(ui::Motion::curve(0.22, 1, 0.36, 1, highlighted ? 0.12 : 0.2),
                                                        ui::ControlEnvironment::reduceMotion());
        ui::FrameSource* source = &ui::FrameSource::of(this);
        fill_.animate(fillTo, motion, source, [this] { update(); });
        border_.animate(borderTo, motion, source, [this] { update(); });
        chevronInk_.animate(inkTo, motion, source, [this] {
            if (chevron_) static_cast<Glyph*>(chevron_)->setColour(chevronInk_.value());
        });
    }
    // The glyph knows only the colour it was last given, and the jump above has no callback, so
    // the current value is handed over here in both cases.
    if (chevron_) static_cast<Glyph*>(chevron_)->setColour(chevronInk_.value());
    update();
}

QString SoundCardView::status() const { return status_->text(); }
bool SoundCardView::warning() const { return !warningMark_->isHidden(); }
// The test for a compact copy sits here because the switch, the tip, the open state and toggle()
// all depend on this answer; one test keeps all of them off.
bool SoundCardView::running() const { return !compact_ && cardHasSettings(card_, pluginsOf(source_)); }

SoundCardView* SoundCardView::compactCopy(SoundCard card, const HeldView<PluginCardsView>& source, Executor& main,
                                          QWidget* parent) {
    // The binding is needed even though it always says closed and ignores writes: it gives the
    // copy its chevron, as in the drawer, while no binding at all would mean a card that is open
    // whenever it runs.
    auto* view = new SoundCardView(card, source, main, ui::Binding<bool>{[] { return false; }, [](const bool&) {}}, parent);
    view->compact_ = true;
    view->setFocusPolicy(Qt::NoFocus);
    // The constructor finished before `compact_` was set, so the card is worked out again with the
    // flag in place.
    view->refresh();
    return view;
}
bool SoundCardView::shownOpen() const { return shownOpen_; }
ui::TipInfo* SoundCardView::why() const { return why_->isHidden() ? nullptr : why_; }
QString SoundCardView::gatedNote() const { return gated_ && !gated_->isHidden() ? gated_->text() : QString(); }

void SoundCardView::toggle() {
    if (!open_ || !SoundCards::hasControls(card_) || !running()) return;
    open_->set(!open_->get());
    // Refreshes directly, so that `shownOpen_` is up to date for the next line. If the binding did
    // not take the change, or the card has just closed, nothing is scrolled.
    refresh();
    if (!shownOpen_) return;
    // Once laid out, the opened card is scrolled into view.
    main_.post([self = QPointer<SoundCardView>(this)] {
        if (!self) return;
        for (QWidget* up = self->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                // Makes the scrolled content take its new size first; otherwise the area could
                // scroll by the card's closed height.
                if (area->widget() && area->widget()->layout()) area->widget()->layout()->activate();
                area->ensureWidgetVisible(self, 0, 0);
                // Stops at the nearest scroll area; any further out are left where they are.
                return;
            }
    });
}

QString SoundCardView::accessibleValue() const {
    if (!running()) return QString::fromStdString(SoundCards::notRunning(hostedEntry(source_, cardID(card_))));
    QString value = say(soundCardOn(card_, pluginsOf(source_)) ? "On" : "Off");
    // A card without controls gives just "On" or "Off". An opening card that is on and closed
    // reads "On, Collapsed".
    if (open_ && SoundCards::hasControls(card_)) value += ", " + say(open_->get() ? "Expanded" : "Collapsed");
    return value;
}

bool SoundCardView::inHeader(const QPoint& at) const {
    // The header and the card's padding around it, but not the switch.
    QRect area(0, 0, width(), header_->geometry().bottom() + static_cast<int>(ui::Theme::Space::tight));
    if (!area.contains(at)) return false;
    // The switch is a child of the header, so its box is mapped to the card before the test. While
    // the switch is hidden its place counts as header again.
    const QRect onOff(switch_->mapTo(this, QPoint(0, 0)), switch_->size());
    return !(switch_->isVisible() && onOff.contains(at));
}

void SoundCardView::mousePressEvent(QMouseEvent* event) {
    // Whether the plugin runs is not asked here. A press on a stopped card is taken too, but
    // setPressed() keeps its size, restyle() gives it no fill, and toggle() returns at once.
    if (open_ && SoundCards::hasControls(card_) && event->button() == Qt::LeftButton && inHeader(event->pos())) {
        setPressed(true);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SoundCardView::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) return QWidget::mouseReleaseEvent(event);
    setPressed(false);
    // The card opens on release, and only if the pointer is still over the header, so a press can
    // be called off by dragging away.
    if (inHeader(event->pos())) toggle();
}

void SoundCardView::setPressed(bool pressed) {
    pressed_ = pressed;
    restyle();
    const bool reduce = ui::ControlEnvironment::reduceMotion();
    // A card 300 wide is drawn 294 wide while held. A stopped card, or any card under reduced
    // motion, stays at 1.
    const double target = pressed && running() && !reduce ? 0.98 : 1;
    scale_.animate(target, ui::underReduceMotion(ui::Motion::curve(0.22, 1, 0.36, 1, 0.12), reduce),
                   &ui::FrameSource::of(this), [this] { ui::setScale(this, scale_.value()); });
    ui::setScale(this, scale_.value());
}

void SoundCardView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keys are used up even when the plugin is stopped and toggle() does nothing, so they do
    // not pass on to the parent.
    if (open_ && SoundCards::hasControls(card_) && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        toggle();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SoundCardView::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    refresh();
    QWidget::enterEvent(event);
}

void SoundCardView::leaveEvent(QEvent* event) {
    hovered_ = false;
    // Leaving ends a held press, so a release that arrives later finds `pressed_` false and does
    // not toggle the card.
    if (pressed_) setPressed(false);
    refresh();
    QWidget::leaveEvent(event);
}

void SoundCardView::focusInEvent(QFocusEvent* event) {
    // restyle() asks hasFocus() itself, so a focus change needs no flag here, just a new look at
    // the colours.
    restyle();
    QWidget::focusInEvent(event);
}

void SoundCardView::focusOutEvent(QFocusEvent* event) {
    restyle();
    QWidget::focusOutEvent(event);
}

void SoundCardView::paintEvent(QPaintEvent*) {
    // A change of appearance shows at once, without a glide.
    if (styledFor_ != ui::Appearances::of(this)) restyle(true);
    const QColor fill = fill_.value();
    const QColor border = border_.value();
    // A closed card at rest may have neither colour; then nothing is painted and the parent shows
    // through.
    if (fill.alpha() == 0 && border.alpha() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset is half the width of the 0.5 border pen, so the stroke stays inside the widget. On
    // a card 100 wide the path runs from 0.25 to 99.75 and the stroke covers 0 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), ui::Theme::Radius::card, ui::Theme::Radius::card);
    if (fill.alpha() > 0) p.fillPath(path, fill);
    if (border.alpha() > 0) {
        p.setPen(QPen(border, 0.5));
        p.drawPath(path);
    }
}

}  // namespace korvel::app
