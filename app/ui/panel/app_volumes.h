#pragma once
// The per-app volumes at the bottom of the panel: `AppsSection`, a header that collapses
// and expands the list (remembered as "appsExpanded") and the list of `AppRow`s, one per
// app the daemon reports, in its order: icon, name, a "Call" badge, an hourglass while the
// level waits for a free slot, mute, level slider (-60 to 0 dB, the bottom mutes), its
// readout and a reset to full volume. `AppIcon` finds an app's icon by its desktop-entry
// id in the icon theme. Rows follow the source only,
// except that a gone app keeps its row (inert) while its knob is held or the pointer is
// over the panel, so that no row moves under the pointer. Main thread only.

#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class GlyphButton;
class InkText;

// Icons of apps by id, looked up once each: the desktop entry's icon in the icon theme (or
// its file), none when the app has none ("system" is never looked up). At most `capacity`
// ids are kept; the oldest lookup goes first.
class AppIcons {
public:
    static constexpr std::size_t capacity = 64;
    static AppIcons& shared();
    std::optional<QIcon> icon(const std::string& id);
    std::size_t size() const { return cache_.size(); }
    // Looks an id up (the desktop entry and the theme by default).
    std::function<std::optional<QIcon>(const std::string&)> lookup;
    int lookups = 0;

private:
    AppIcons();
    std::map<std::string, std::optional<QIcon>> cache_;
    std::list<std::string> order_;
};

class AppRow final : public QWidget {
public:
    static constexpr int nameWidth = 150, readoutWidth = 46;

    AppRow(HeldView<AppVolumesView> apps, QWidget* parent = nullptr);
    void show(const AppVolume& app);
    const std::string& id() const { return app_.id; }
    // The app's name as the row shows it.
    QString name() const;
    ui::DetentSlider& slider() const { return *slider_; }
    GlyphButton& mute() const { return *mute_; }
    GlyphButton& reset() const { return *reset_; }
    QString readout() const;
    // The user holds the row's knob.
    bool held() const { return slider_->knob().motion.held; }
    bool callShown() const;
    bool waitingShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppVolume app_;
    QWidget* icon_;
    InkText* name_;
    QWidget* call_;
    GlyphButton* waiting_;
    GlyphButton* mute_;
    ui::DetentSlider* slider_;
    InkText* readout_;
    GlyphButton* reset_;
};

class AppsSection final : public QWidget {
public:
    static constexpr int maxRowsHeight = 156;

    AppsSection(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent = nullptr);
    // Whether a new section starts expanded: "appsExpanded", true when unset.
    static bool expanded(const Defaults* defaults);
    bool isExpanded() const { return expanded_; }
    // Expands or collapses: the chevron turns and the list's height glides with the
    // settling spring, what comes fades in (the summary fading through); all at once when
    // the toggle came from the keyboard or motion is reduced.
    void toggle();
    // The chevron's turn now, clockwise in radians: a quarter turn (down) when expanded.
    double chevronTurn() const { return turn_.value(); }
    // The list's height now (it glides to its rows' height, or to nothing when collapsing).
    double listHeight() const { return listHeight_.value(); }
    // How far what came with the last toggle has faded in (1 once in).
    double shownIn() const { return fadeIn_.value(); }
    std::vector<AppRow*> rows() const { return rows_; }
    AppRow* row(const std::string& id) const;
    QString summary() const;
    ui::PanelScroll& list() const { return *scroll_; }
    // The list's height with all the room it asks for, the height it shows, and the most
    // the panel lets it take while a page needs the room (none: all it asks; the list
    // scrolls inside what it gets). True when the limit changed.
    int wholeListHeight() const;
    int shownListHeight() const;
    bool limitList(std::optional<int> most);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showApps(const std::vector<AppVolume>& apps);
    // Whether the pointer is over the panel the section is in.
    bool pointerOver() const;
    // Whether a gone app's row is kept only because the pointer was over the panel.
    bool keptForPointer() const;
    void showStoreApps();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void layoutList(const ui::Motion& motion = ui::Motion::snap);
    void showListHeight();
    // What the section reads and sends: the apps' levels, and where it keeps whether it
    // is expanded.
    HeldView<AppVolumesView> apps_;
    std::shared_ptr<Defaults> defaults_;
    PanelModel& model_;
    bool expanded_;
    QWidget* header_;
    GlyphButton* chevron_;
    InkText* summary_;
    ui::PanelScroll* scroll_;
    QPointer<QWidget> watchedWindow_;
    QWidget* rowsBox_;
    std::vector<AppRow*> rows_;
    bool outOfOrder_ = false;  // rows kept in their places for the pointer, not the daemon's order
    ui::Animated fadeIn_{1};
    ui::Animated turn_;
    ui::Animated listHeight_;
    int rowsTall_ = 0;
    std::optional<int> listRoom_;
};

}  // namespace korvel::app
