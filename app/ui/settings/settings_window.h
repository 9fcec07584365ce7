#pragma once
// The settings window: a strip of seven tabs (General, Account, Outputs, Sound, Plugins,
// Remote, About), each a symbol over its title, above the selected tab's content, which
// the window fits in height up to 760 points and scrolls beyond. While the window shows,
// its height glides to each new fit in 0.2 s on its frame source (at once under reduced
// motion), its top edge staying put unless the screen's foot is near. The selected tab lives in the store, so any part of the
// application can choose it before the window opens; the title names it. What the tabs
// keep while the window lives (the account form, the dynamic-bass row once shown) is the
// window's own. The window sees only its `SettingsSource`. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/runtime/observed.h"
#include "app/store/sources/settings_source.h"
#include "app/ui/kit/motion/animated.h"
#include "app/ui/settings/pending_reads.h"
#include "app/support/defaults.h"

class QScrollArea;
class QVBoxLayout;

namespace korvel::app {
class MinimisedResize;
}

namespace korvel::app::settings {

class AccountFormModel;
class TabStrip;

// What the window keeps while it lives.
struct Drafts {
    std::shared_ptr<AccountFormModel> form;
    bool dynamicBassShown = false;
    // The Remote tab: Advanced open, the plain-HTTP pairing code asked for, the pairing
    // code shown bigger, and the names being typed by phone or guest id (a change of
    // which ids are edited is told through `renaming`; typing is not).
    Observed<bool> advancedOpen{false};
    Observed<bool> unencryptedQR{false};
    Observed<bool> qrGrown{false};
    std::map<std::string, std::string> renames;
    Observed<int> renaming{0};
    // The Sweep Tune sheet while it is open.
    QPointer<QWidget> sweepTune;
};

class SettingsWindow : public QWidget {
public:
    SettingsWindow(SettingsSource source, std::optional<SettingsTab> tab, std::shared_ptr<Defaults> defaults,
                   Executor& main);
    ~SettingsWindow() override;

    // Kept free above and below the window on the screen.
    static constexpr int margin = 20;

    static QString title(SettingsTab tab);
    // The content of the tab shown now.
    QWidget* content() const { return content_; }
    // The height is on its way to a new fit: a resize waits for the event loop, or glides.
    bool gliding() const { return resizeScheduled_ || height_.moving(); }
    // What the tabs shown started reading as they came and have not shown yet.
    const PendingReads& reads() const { return reads_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The window fits again whenever its content's layout changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showTab(SettingsTab tab);
    QWidget* make(SettingsTab tab);
    // Asks for the height the content needs; while the window shows, requests made within
    // one pass of the event loop come to one resize, to the latest height.
    void fit();
    void schedule();
    void resizeToWanted();
    // Takes height `h`, moving up when the bottom would come too near the screen's foot.
    void place(int h);
    // The height the window last took (its fixed height), which a glide goes on from: the
    // X server's answers to a glide's heights can come long after on a busy machine, and
    // Qt takes each as the window's height meanwhile.
    int heightTaken() const;
    // The tallest the window may be: 760 points of content, within the screen's margins.
    int maxHeight() const;

    SettingsSource source_;
    std::shared_ptr<Defaults> defaults_;
    Executor& main_;
    Drafts drafts_;
    PendingReads reads_;
    TabStrip* strip_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    std::optional<SettingsTab> shown_;
    std::optional<int> wanted_;
    bool resizeScheduled_ = false;
    // The height a glide in flight heads for.
    std::optional<int> animatingTo_;
    ui::Animated height_;
    MinimisedResize* sizeHold_ = nullptr;  // a child of the window
};

// The tab's name as KORVEL_SNAPSHOT_SETTINGS and object names spell it ("general").
QString rawName(SettingsTab tab);

// The tabs' contents, each built over the window's source.
struct TabContext {
    SettingsSource& source;
    Executor& main;
    std::shared_ptr<Defaults> defaults;
    Drafts& drafts;
    // Each read the tab starts as it comes and shows when it answers is held here.
    PendingReads& reads;
};
QWidget* generalTab(TabContext& context);
QWidget* accountTab(TabContext& context);
QWidget* outputsTab(TabContext& context);
QWidget* soundTab(TabContext& context);
QWidget* pluginsTab(TabContext& context);
QWidget* remoteTab(TabContext& context);
QWidget* aboutTab(TabContext& context);

// A widget whose content is built anew, inside its binding, whenever a value the build
// read changes; the old content goes once its events are done.
QWidget* rebuilt(Executor& main, std::function<void(QVBoxLayout*)> build);

// Opens the Sweep Tune sheet over the settings window, or brings the open one forward.
void openSweepTune(QWidget* over, SettingsSource& source, Executor& main, Drafts& drafts);
// A plugin's state in words: stopped, held off, or a newer version waiting or refused;
// none while it runs as it is.
std::optional<std::string> pluginStatus(const PluginInfo& plugin);
// The maximum volumes offered for a volume, highest first: the usual caps within its
// range, and the cap in force wherever it lies.
std::vector<double> offeredLimits(const Volume& volume);
// An extra loudness in words: "+1.5 dB", "+3 dB" (at most one decimal, a sign unless 0).
QString extraLoudnessText(double db);

}  // namespace korvel::app::settings
