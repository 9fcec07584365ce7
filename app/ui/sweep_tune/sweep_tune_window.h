#pragma once
// The Sweep Tune window: the user tunes one output by ear in four steps (what to tune, a
// safe tone level, marking peaks and dips while the tone plays, saving or using the
// result), or sees the page of a session a paired phone runs, or the page of a daemon
// without Sweep Tune. It reads the store through `SweepTuneSource` and the session it
// gives (a `SweepTuneView`), and makes its own flow over them.
//
// While it is shown it opens the daemon's session for the current output and puts the
// flow on the matching step, renews the tone this computer holds every `tickPeriod`, runs
// the session's heartbeat, and tells the session whether it is on screen (shown, not
// minimised, mapped, on the desktop that shows, the application not hidden, the session
// neither locked nor asleep): the tone may keep playing only while it is, and stops the
// moment it is not. Minimised, unmapped or on another desktop it keeps the session and its
// fixes; closing it, or the program hiding it, withdraws the tone and ends the session
// unless a phone runs it. Space and Escape stop the tone; Return presses the step's default
// button. Main thread only.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/sweep_tune/focus_keeper.h"
#include "app/ui/sweep_tune/sweep_tune_flow.h"

class QAbstractNativeEventFilter;
class QStackedWidget;

namespace korvel::app {

class MinimisedResize;
class StepReveal;
class SweepTunePageKit;

class SweepTuneWindow final : public QWidget {
public:
    SweepTuneWindow(SweepTuneSource source, Executor& main, QWidget* parent = nullptr);
    ~SweepTuneWindow() override;

    SweepTuneFlow& flow() { return *flow_; }
    SweepTuneView& session() { return session_; }
    // How the window moves between its steps.
    StepReveal& steps() { return *steps_; }
    // In front of the user: shown and mapped, not minimised, nor any window it is a sheet
    // of, on the desktop that shows, the application not hidden, the session seen.
    bool onScreen() const;
    Executor::Duration tickPeriod = std::chrono::milliseconds(400);
    // The fix whose kind switch waits for confirmation.
    std::optional<SweepTuneBell> switching() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // The texts take the ink of the appearance the window shows in as it changes.
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(Task<void> task);
    void refresh();
    // The window's height for the page shown, owed while the window is minimised.
    void fitHeight();
    void report();
    void leave();
    Task<void> opening();
    Task<void> ticking();
    void dismiss();

    SweepTuneSource source_;
    Executor& main_;
    SweepTuneView& session_;
    std::unique_ptr<SweepTuneFlow> flow_;
    std::unique_ptr<SweepTunePageKit> kit_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Job> jobs_;
    std::vector<ScopedJob> running_;
    FocusKeeper focus_{*this};
    bool shown_ = false;
    bool closing_ = false;
    // The appearance the texts were last inked for.
    ui::Appearance inkedFor_ = ui::Appearance::light;
    std::optional<std::array<std::int64_t, 3>> lastWatch_;
    std::optional<std::optional<std::string>> lastOutput_;
    QStackedWidget* pages_ = nullptr;
    QWidget* question_ = nullptr;
    std::unique_ptr<StepReveal> steps_;
    int shownPage_ = 0;  // the page `fitHeight` sizes the window for
    MinimisedResize* sizeHold_ = nullptr;  // a child of the window
    std::unique_ptr<QAbstractNativeEventFilter> xWatch_;
    std::shared_ptr<void> seenWatch_;
};

}  // namespace korvel::app
