#pragma once
// `PanelModel`: the panel's own interface state, which is not the store's: the page shown,
// the sound card open, what the graph's clicks and holds refer to, whether the panel is
// live on screen, how tall it may be, and whether the user keeps it open. The page the user left on is remembered across launches
// ("panelSoundOpen"); everything else starts afresh. Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/observed.h"
#include "app/store/store_rules.h"
#include "app/ui/graph/graph_points.h"
#include "app/ui/help/help_bubble.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/motion.h"

namespace korvel::app {

class Defaults;

// The panel's pages: the first page, the editing page and the sound page.
enum class PanelState { glance, tweak, sound };

class PanelModel {
public:
    static constexpr int width = 420;  // the face's width

    PanelModel();

    // The page. A change other than from the first page to the editing page ends a drag
    // on the graph.
    Observed<PanelState> state{PanelState::glance};
    // Ends a drag on the graph in progress (set by the graph).
    std::function<void()> endsGraphDrag;
    // The card open on the sound page; any change forgets the graph's click.
    Observed<std::optional<SoundCard>> openPlugin;
    // What the graph's clicks and holds refer to, shared with the graph. A click made on
    // the first page survives into the editing page (where it picks the band); every
    // other page change, a card opening or closing, and a new opening forget it.
    Observed<ui::GraphPoints> points;
    Observed<bool> live{false};      // open, and its first frame drawn
    Observed<bool> onScreen{false};  // the panel is visible
    // The panel's one help bubble (the preset bar's "About this preset"): closed when the
    // panel opens and by Escape while it is open.
    std::shared_ptr<ui::HelpBubble> help = std::make_shared<ui::HelpBubble>();
    // The most the face may take: the room below the icon (none before it was placed).
    Observed<std::optional<int>> windowHeight;
    // The user pinned the panel: outside clicks and losing the focus leave it open.
    const Observed<bool>& keepOpen() const { return keepOpen_; }
    void setKeepOpen(bool keep);
    std::function<void()> keepOpenChanged = [] {};
    std::shared_ptr<Defaults> defaults;
    bool soundWasOpen = false;
    std::function<bool()> reduceMotion = [] { return ui::ControlEnvironment::reduceMotion(); };
    // Told when a store value that may move the panel's height changed.
    std::function<void()> heightsMoved = [] {};
    // Whether the latest input was a key press under 0.32 s old (keyboard navigation).
    std::function<bool()> fromKeyboard = [] { return ui::ControlEnvironment::keyPressJustNow(); };

    // The motion a page change (or a list toggle) uses now: a snap from the keyboard or
    // under reduced motion, else the settling spring.
    ui::Motion motion() const;
    // The motion of the latest page change.
    const ui::Motion& lastMotion() const { return lastMotion_; }
    // Changes the page; moving to the sound page closes an open card; the page is
    // remembered when it differs from the remembered one.
    void move(PanelState to);
    // Back to the remembered page (the sound page, or the first), card closed.
    void opened();
    // Escape: a page other than the first goes back to it (true); the first page leaves
    // the key to the panel (false). Replaceable by the content.
    std::function<bool()> escape;

private:
    // Forgets the graph's click (the kind of point clicked last).
    void forgetClick();
    Observed<bool> keepOpen_{false};
    ui::Motion lastMotion_ = ui::Motion::snap;
};

}  // namespace korvel::app
