#pragma once
// `ContentView`: the panel's face. From the daemon's link and the store's flags it shows,
// top to bottom: the header; the auto presets' note rows (what plays now, the note about
// their choices, the preset they put in place); on the editing pages the editor's pinned
// block (the preset bar, the graph and its lines) and, except on the tweak page, the
// plugins row (the sound page's back header there); the page area (the tweak page's band
// controls or the sound page's drawer; a spinner while the daemon is reached, or the
// not-running screen); the volume row and the app volumes; the error or notice banner,
// the blocked warning, the build mismatch row and the restart banner; and the footer.
// Everything but the page area stays in view: the page area scrolls inside itself when
// the window cannot show all of it; on a short screen the app volumes' list, then the
// bottom stack, give their room to the tweak page or the sound page's two closed cards
// (`PanelLayout`); only when the window cannot even show the rest does the whole face
// scroll. A page
// change fades the new page in on the window's frame source. The face hosts the pop-up
// lists of its controls. It keeps no copy of the store's state. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

class QVBoxLayout;

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/kit/scroll/panel_scroll.h"
#include "app/ui/panel/panel_layout.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class AppsSection;
class ContextEQLabel;
class ContextEQNowPlaying;
class EditorPinned;
class TweakPart;
class Footer;
class HeadphonePicker;
class Header;
class InkText;
class PluginsRow;
class RestartBanner;
class SoundCardView;
class SoundDrawer;
class VolumeRow;

namespace ui {
class SeverityLabel;
}

class ContentView final : public QWidget {
public:
    struct Actions {
        std::function<void()> quit = [] {};
        std::function<void()> exportDiagnostics = [] {};
    };

    ContentView(const PanelSource& source, PanelModel& model, Executor& main, Actions actions, QWidget* parent = nullptr);

    Header& header() const { return *header_; }
    VolumeRow* volumeRow() const;
    AppsSection* apps() const;
    SoundDrawer& drawer() const { return *drawer_; }
    // The page area, which scrolls inside itself when the window is short.
    QWidget& pageArea() const;
    // The whole face's scroll, which scrolls only when even the page area cut to nothing
    // (or, on the sound page, to two closed cards) leaves the face taller than the window.
    ui::PanelScroll& wholeScroll() const { return *outer_; }
    EditorPinned& pinned() const { return *pinned_; }
    // The plugins row (the sound page's back header on that page), while it shows.
    PluginsRow* pluginsRow() const;
    TweakPart& tweak() const { return *tweak_; }
    Footer& footer() const { return *footer_; }
    // The headphone correction page while it is shown, else none.
    HeadphonePicker* picker() const { return picker_; }
    RestartBanner& restartBanner() const { return *restart_; }
    // The page shown in the page area: "glance", "tweak", "sound", "connecting", "not running",
    // "waiting" (connected, no preset yet) or "headphones".
    QString page() const { return page_; }
    // The error or notice banner's text, empty while hidden.
    QString banner() const;
    // The banner shows an error (with the error glyph), not a notice.
    bool bannerIsError() const;
    QWidget* bannerRow() const { return bannerRow_; }
    // The note about the auto presets' choices, empty while hidden.
    QString contextNote() const;
    // The auto presets' now-playing row and the row of the preset they put in place,
    // above every page; none when the store offers no auto presets.
    ContextEQNowPlaying* nowPlaying() const { return nowPlaying_; }
    QWidget* nowPlayingRow() const { return nowPlayingRow_; }
    QWidget* contextLabelRow() const { return contextLabelRow_; }
    // Whether the panel holds the live spectrum (while live and connected).
    bool watchingSpectrum() const { return spectrum_.has_value(); }
    // The page going out while it fades (its opacity and how far it moved up); none once gone.
    struct Leaving {
        double opacity;
        double offset;
    };
    std::optional<Leaving> leaving() const;
    // The opacity of the page coming in (1 once its fade is over).
    double pageOpacity() const { return fade_.value(); }

    // Whether the face's layout is the one its content and room give now: no pass is
    // waiting and a fresh measure finds what the last pass laid out.
    bool layoutSettled();
    // What the last pass laid out, and the layout it applied (none before the first).
    const std::optional<PanelLayout::Content>& laidOut() const { return laidOut_; }
    const std::optional<PanelLayout::Plan>& plan() const { return plan_; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The parts of the face, each built into its members.
    void addNoteRows(QVBoxLayout& column);
    QWidget* pageArea(const Actions& actions);
    QWidget* soundPage();
    QWidget* waitingPage();
    QWidget* notRunningPage(const Actions& actions);
    void addBottomStack(QVBoxLayout& column, const Actions& actions);
    QWidget* buildBanner();
    QWidget* buildMismatch();
    // Puts what the store holds now on the face.
    void follow();
    // The page the link and the store call for, its texts set.
    QString pageFor(const PanelLink& link, bool browsing, bool draft, PanelState state,
                    const std::optional<AppMessage>& blocked);
    void showBanners(bool connected, const std::optional<AppMessage>& blocked);
    void showPage(const QString& page, bool animate);
    // Asks for a layout pass once the events already waiting have been taken (the store's
    // other views, Qt's posted layouts); any number of asks before it runs make one pass.
    void requestLayout();
    // The one pass: measures the content, plans the layout and applies it.
    void layoutNow();
    PanelLayout::Content measure();
    void apply(const PanelLayout::Content& content, const PanelLayout::Plan& plan);
    // The bottom stack shown as wanted and as the last layout leaves it room.
    void showBottom(bool room);
    // Keeps the whole face's scroll inside the face's rounded outline while it scrolls.
    void clipToFace();

    PanelSource source_;
    PanelModel& model_;
    Header* header_;
    QWidget* contextNoteRow_;
    ContextEQNowPlaying* nowPlaying_ = nullptr;
    QWidget* nowPlayingRow_ = nullptr;
    ContextEQLabel* contextLabel_ = nullptr;
    QWidget* contextLabelRow_ = nullptr;
    InkText* contextNote_;
    std::optional<std::shared_ptr<void>> spectrum_;  // the watch (its pointer may be null)
    ui::PanelScroll* outer_ = nullptr;  // the whole face, scrolling only when the window is too short for it
    QWidget* column_;
    int reported_ = -1;  // the column's height the window last heard of
    // What the store wants of the bottom stack (the layout may take its room).
    bool volumeWanted_ = false, appsWanted_ = false, dividerWanted_ = false;
    bool layoutPosted_ = false, laying_ = false;
    std::optional<PanelLayout::Content> laidOut_;
    std::optional<PanelLayout::Plan> plan_;
    ui::PanelScroll* pageScroll_;
    QWidget* pages_;
    EditorPinned* pinned_;
    PluginsRow* pluginsRow_;
    TweakPart* tweak_;
    QWidget* soundPage_;
    SoundDrawer* drawer_;
    std::vector<SoundCardView*> measuring_;  // the compact copies that measure two cards
    QWidget* waiting_;
    HeadphonePicker* picker_ = nullptr;
    Executor& main_;
    InkText* waitingText_;
    QWidget* notRunning_;
    InkText* notRunningTitle_;
    InkText* notRunningText_;
    QWidget* soundDivider_;
    QWidget* volumeHolder_;
    QWidget* appsHolder_;
    QWidget* bannerRow_;
    ui::SeverityLabel* errorLine_;  // an error, with its glyph
    QWidget* noticeLine_;           // a notice, with the plugins symbol
    InkText* noticeText_;
    QWidget* blockedRow_;
    ui::SeverityLabel* blockedLine_;
    QWidget* mismatchRow_;
    ui::SeverityLabel* mismatchLine_;
    RestartBanner* restart_;
    Footer* footer_;
    QString page_;
    ui::Animated fade_{1};
    // The outgoing page's picture, drawn over the incoming one while it fades out.
    QWidget* leavingPage_ = nullptr;
    ui::Animated leave_{1};
    bool leavingTweak_ = false;
};

}  // namespace korvel::app
