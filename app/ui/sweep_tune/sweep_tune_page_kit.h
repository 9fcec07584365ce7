#pragma once
// What each page of the Sweep Tune window is built with: the store's source, the session and
// the window's flow over them; a way to run a session task as the window's own; the
// window's small widgets (texts, buttons, links, a page over its footer, the level row);
// and the two lists a page adds to: what to redraw on each change, and each page's default
// button (Return). The window owns it and outlives every widget that holds it. Main thread
// only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/runtime/task.h"
#include "app/store/sources/sweep_tune_source.h"
#include "app/ui/sweep_tune/sweep_tune_flow.h"

class QLabel;
class QLayout;
class QWidget;

namespace korvel::app {

namespace ui {
class ActionButton;
class Control;
class DetentSlider;
class IconButton;
class TextLink;
}  // namespace ui

// The property of a text the kit inks: true in the secondary ink, false in the primary one.
inline constexpr const char* kSecondaryInk = "secondaryInk";

// The window's pages, in the order its stack holds them.
enum class SweepTunePage { start, level, mark, result, phone, blocked };

class SweepTunePageKit {
public:
    // What the pages ask of the window itself.
    struct Window {
        std::function<void(Task<void>)> run;
        std::function<void()> refresh;
        std::function<void()> dismiss;
    };
    SweepTunePageKit(QWidget& window, SweepTuneSource& source, SweepTuneView& session, SweepTuneFlow& flow, Window hooks);

    QWidget& window;
    SweepTuneSource& source;
    SweepTuneView& session;
    SweepTuneFlow& flow;
    // The fix whose kind switch waits for confirmation.
    std::optional<SweepTuneBell> switching;

    // Runs a task as the window's: it does not begin once the window went.
    void run(Task<void> task) const { hooks_.run(std::move(task)); }
    void refresh() const { hooks_.refresh(); }
    void dismiss() const { hooks_.dismiss(); }
    // Cancels the session, then closes the window.
    Task<void> cancelling();
    // Waits for a session request and shows its failure, if it failed.
    Task<void> reporting(Task<SweepTuneView::Reply> request);

    // Runs on every redraw, in the order added.
    void onUpdate(std::function<void()> update) { updates_.push_back(std::move(update)); }
    void update() const;
    void setDefault(SweepTunePage page, std::function<ui::Control*()> button);
    // The page's default button, if it has one.
    ui::Control* defaultOf(int page) const;

    // The session's label for `control` while it is in flight (or "Stopping…" once taken
    // back); empty otherwise.
    QString working(SweepTuneView::Control control, const char* label) const;
    // The output kind the tone follows: the session's while one runs, else the output's.
    std::optional<OutputKind> kindInForce() const;
    // The highest tone the session lets play on this output (20 kHz at most).
    double topHz() const;

    QLabel* text(const std::string& english, int size = 13, bool secondary = false, bool bold = false) const;
    // Gives `label` the window's secondary or primary ink for the appearance the window
    // shows in; the window gives it again when its appearance changes (`kSecondaryInk`).
    void ink(QLabel* label, bool secondary) const;
    ui::ActionButton* button(const std::string& english, bool main, const char* name) const;
    ui::TextLink* link(const std::string& english, const char* name) const;
    // A page: its body inset, room below it, then a hairline over its footer.
    QWidget* page(QWidget* body, QWidget* foot) const;
    // A footer row of `items`, the free room before the one at `stretchAt`.
    QWidget* foot(std::vector<QWidget*> items, int stretchAt) const;
    // The tone level's slider between its Quieter and Louder buttons. `local` sets only the
    // level shown (a phone's session approves it later); otherwise the level is sent.
    QWidget* levelRow(bool local);
    // Space, Escape and Return on `widget` go to the window's keys.
    void watchKeys(QWidget* widget) const;
    // Empties a layout, its inner layouts too, hiding each widget at once.
    static void clear(QLayout* layout);

private:
    Window hooks_;
    std::vector<std::function<void()>> updates_;
    std::vector<std::function<ui::Control*()>> defaults_;
};

}  // namespace korvel::app
