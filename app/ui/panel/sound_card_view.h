#pragma once
// One sound card: a rounded card whose header shows the card's title, a one-line status
// and the plugin's switch, or "Try again" when its plugin is not running. The cards with
// controls (tone, crossfeed, widener, the DAC rate follower, the convolver) open like a
// disclosure in the sound drawer: a click on the header, or Return or Space on it, opens
// or closes the card, and the open card shows its controls below the header. Without an
// open binding (the preset editor) a running card always shows its controls. A running
// card's tip takes the status line's place, with its "Why" beside it. Main thread only.

#include <optional>
#include <string>

#include <QHBoxLayout>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sound_cards.h"
#include "app/store/sources/held_view.h"
#include "app/store/sources/sound_card_source.h"
#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/motion/animated_colour.h"
#include "app/ui/kit/motion/crossfade.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app {

namespace ui {
class TipInfo;
}
class InkText;
class MoreOptions;

struct SoundCards {
    // A stopped plugin's sentence: "Stopped: <reason>" or "Stopped" when it failed, "Off:
    // korvel started without it" when it waits for a retry, else "Not running".
    static std::string notRunning(const std::optional<PluginInfo>& plugin);
    // Whether the plugin's state is one the card warns about ("failed", "manual_retry").
    static bool warns(const std::optional<PluginInfo>& plugin);
    // The cards that open to show controls of their own.
    static bool hasControls(SoundCard card);
    // The note on an open crossfeed or widener card that the current output holds the
    // plugin off (none: no note).
    static std::optional<std::string> gated(SoundCard card, const std::optional<OutputProfile>& output);
    // The tip a card shows, from the store's card tips (none: no tip for it).
    static std::optional<ShownTip> tip(const HeldView<PluginCardsView>& source, SoundCard card);
};

class SoundCardView final : public QWidget {
public:
    // The crossfeed level its switch turns back on: the last level the user had on, medium
    // until then; one for the whole process.
    static Crossfeed crossfeedLevel;

    // `open`: whether the card is open, and opening or closing it (none: the editor).
    SoundCardView(SoundCard card, const HeldView<PluginCardsView>& source, Executor& main,
                  std::optional<ui::Binding<bool>> open = std::nullopt, QWidget* parent = nullptr);
    SoundCardView(SoundCard card, const HeldView<PluginCardsView>& source, Executor& main, QWidget* parent)
        : SoundCardView(card, source, main, std::nullopt, parent) {}

    // The panel's measuring copy: closed, it shows the title, the not-running status and
    // "Try again", never a switch, tip or controls, whatever the plugin does.
    static SoundCardView* compactCopy(SoundCard card, const HeldView<PluginCardsView>& source, Executor& main, QWidget* parent);
    bool compact() const { return compact_; }

    SoundCard card() const { return card_; }
    ui::OnOffSwitch& onOff() const { return *switch_; }
    ui::ActionButton& tryAgain() const { return *tryAgain_; }
    QString status() const;
    bool warning() const;
    // The plugin has settings in the store (never for a compact copy).
    bool running() const;
    // The open part (its controls) shows.
    bool shownOpen() const;
    // Opens a closed card and closes an open one, when it can open at all.
    void toggle();
    // The row's accessibility value: "On"/"Off" (and ", Expanded"/", Collapsed") or the
    // not-running status.
    QString accessibleValue() const;
    // The open part, and the gated note's text (empty: none shown).
    QWidget& openPart() const { return *openPart_; }
    QString gatedNote() const;
    // The tip the status line shows, and its "Why" (null when it has no explanation).
    const std::optional<ShownTip>& shownTip() const { return tip_; }
    ui::TipInfo* why() const;
    // The card's controls, by kind (null when the card has none or they are not built).
    QWidget* controls() const { return controls_; }
    QWidget* extras() const { return extras_; }
    // The card's fill and the chevron's colour as drawn now (they glide to a new state), and
    // the tip line's change as it crossfades.
    QColor fill() const { return fill_.value(); }
    QColor chevronInk() const { return chevronInk_.value(); }
    const ui::Crossfade& tipChange() const { return tipChange_; }
    // How far the chevron has turned towards open (0 closed, 1 open).
    double chevronTurn() const { return turn_.value(); }
    // Where the chevron and the title line are drawn, in the card's coordinates (an empty
    // box for a card without a chevron).
    QRect chevronBox() const;
    QRect titleBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool inHeader(const QPoint& at) const;
    void buildControls();
    void refresh();
    // The card shrinks a little while its header is held down, and grows back on release.
    void setPressed(bool pressed);
    // Moves the fill, border and chevron to the card's state: quicker into the highlight,
    // at once under reduced motion (or `now`).
    void restyle(bool now = false);
    // The status line before a tip change, faded into the new one.
    void crossfadeTip(const std::optional<ShownTip>& next);
    // The open part comes and goes fading through, and the chevron turns, unless the
    // change came from the keyboard or motion is reduced.
    void showOpenPart(bool shown);
    SoundCard card_;
    HeldView<PluginCardsView> source_;
    Executor& main_;
    std::optional<ui::Binding<bool>> open_;
    QWidget* header_;
    QWidget* chevron_ = nullptr;
    InkText* title_;
    QWidget* warningMark_;
    InkText* status_;
    QHBoxLayout* statusLine_ = nullptr;
    bool noteShown_ = false;  // the status line carries the rate plugin's note, wrapped
    ui::TipInfo* why_;
    std::optional<ShownTip> tip_;
    ui::OnOffSwitch* switch_;
    ui::ActionButton* tryAgain_;
    QWidget* openPart_;
    QWidget* extras_ = nullptr;
    QWidget* controls_ = nullptr;
    InkText* gated_ = nullptr;
    bool more_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    bool shownOpen_ = false;
    ui::Animated scale_{1};
    ui::AnimatedColour fill_, border_, chevronInk_;
    std::optional<ui::Appearance> styledFor_;
    ui::Crossfade tipChange_;
    ui::Animated turn_, partFade_{1};
    bool partGoing_ = false;
    bool refreshed_ = false;
    bool compact_ = false;
};

}  // namespace korvel::app
