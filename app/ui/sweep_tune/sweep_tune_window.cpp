#include "app/ui/sweep_tune/sweep_tune_window.h"

#include <array>

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "app/runtime/unless_cancelled.h"
#include "app/system/session_seen.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/sweep_tune/number_field.h"
#include "app/ui/sweep_tune/step_reveal.h"
#include "app/ui/sweep_tune/sweep_tune_page_kit.h"
#include "app/ui/sweep_tune/sweep_tune_pages.h"
#include "app/ui/sweep_tune/x_window_watch.h"
#include "app/ui/windowing/binding.h"
#include "app/ui/windowing/minimised_resize.h"
#include "app/ui/windowing/window_place.h"
#include "platform/window/x11_window_state.h"

namespace korvel::app {

namespace {

// The desktop's palette is for the standard widgets; the window's texts are in its own ink
// for the appearance it shows in, the texts the kit inks in the ink it gave them.
void takeInk(QWidget& window) {
    auto give = [](QWidget& widget, const ui::Theme::Swatch& ink) {
        QPalette p = widget.palette();
        p.setColor(QPalette::WindowText, ink.color(ui::Appearances::of(&widget)));
        if (p != widget.palette()) widget.setPalette(p);
    };
    give(window, ui::Theme::ink);
    for (QLabel* label : window.findChildren<QLabel*>())
        if (const QVariant secondary = label->property(kSecondaryInk); secondary.isValid())
            give(*label, secondary.toBool() ? ui::Theme::inkSecondary : ui::Theme::ink);
}

}  // namespace

SweepTuneWindow::SweepTuneWindow(SweepTuneSource source, Executor& main, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)), main_(main), session_(*source_.session()) {
    sizeHold_ = new MinimisedResize(*this, [this] { fitHeight(); });
    flow_ = std::make_unique<SweepTuneFlow>(source_, session_);
    kit_ = std::make_unique<SweepTunePageKit>(*this, source_, session_, *flow_,
                                              SweepTunePageKit::Window{[this](Task<void> task) { run(std::move(task)); },
                                                                       [this] { refresh(); }, [this] { dismiss(); }});
    setWindowTitle(say("Sweep Tune"));
    setObjectName("sweepTune");
    setFixedWidth(400);
    setFocusPolicy(Qt::StrongFocus);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    question_ = sweep_tune::question(*kit_);
    root->addWidget(question_);
    pages_ = new QStackedWidget(this);
    // In the order of `SweepTunePage`.
    pages_->addWidget(sweep_tune::startPage(*kit_));
    pages_->addWidget(sweep_tune::levelPage(*kit_));
    pages_->addWidget(sweep_tune::markPage(*kit_));
    pages_->addWidget(sweep_tune::resultPage(*kit_));
    pages_->addWidget(sweep_tune::phonePage(*kit_));
    pages_->addWidget(sweep_tune::blockedPage(*kit_));
    root->addWidget(pages_);
    steps_ = std::make_unique<StepReveal>(pages_);
    inkedFor_ = ui::Appearances::of(this);
    takeInk(*this);
    kit_->watchKeys(this);
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState) { report(); });
    seenWatch_ = SessionSeen::listen([this] { report(); });
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        xWatch_ = std::make_unique<XWindowWatch>(x11->connection(), [alive = std::weak_ptr<bool>(alive_), this] {
            if (auto a = alive.lock(); a && *a) report();
        });
        qApp->installNativeEventFilter(xWatch_.get());
    }
    bind(*this, main_, [this] { refresh(); });
}

SweepTuneWindow::~SweepTuneWindow() {
    *alive_ = false;
    if (xWatch_) qApp->removeNativeEventFilter(xWatch_.get());
    running_.clear();
    for (const Job& job : jobs_) job.cancel();
    session_.setScreenCheck(nullptr);
    // The pages' controls call into the kit and the flow: they go while both are here.
    delete question_;
    delete pages_;
}

void SweepTuneWindow::run(Task<void> task) {
    if (!*alive_) return;
    report();
    std::erase_if(jobs_, [](const Job& job) { return job.done(); });
    // A task whose first step comes after the window went (which cancels it) does not start.
    jobs_.push_back(spawn(main_, unlessCancelled(std::move(task))));
}

bool SweepTuneWindow::onScreen() const {
    const auto state = QGuiApplication::applicationState();
    if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended) return false;
    // A locked session, a screen saver or a computer going to sleep: nobody sees it.
    if (!SessionSeen::now()) return false;
    if (closing_ || !isVisible() || isMinimized()) return false;
    // The platform window must be shown and not minimised, and so must every window it
    // is a sheet of. Exposure is not asked: X servers without a window manager, offscreen
    // and Wayland report it unreliably while a window resizes.
    for (const QWidget* w = this; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        if (!w->isVisible() || w->isMinimized()) return false;
        const QWindow* handle = w->windowHandle();
        if (!handle || !handle->isVisible() || handle->visibility() == QWindow::Minimized || !handle->screen()) return false;
        // On X the server itself says whether the window is mapped, iconic, hidden or on
        // another desktop, whatever Qt was last told (another client may unmap it).
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>())
            if (!platform::window::x11WindowShown(x11->connection(), static_cast<xcb_window_t>(handle->winId())))
                return false;
    }
    return true;
}

void SweepTuneWindow::report() {
    if (shown_) session_.setEligible(onScreen());
}

// ---- life ----

void SweepTuneWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    closing_ = false;
    session_.setScreenCheck([this] { return onScreen(); });
    setFocus();
    report();
    // The window's own loops read it from their first step: one whose first step comes
    // after the window left or went does not start.
    running_.emplace_back(spawn(main_, unlessCancelled(opening())));
    running_.emplace_back(spawn(main_, unlessCancelled(ticking())));
    running_.emplace_back(spawn(main_, unlessCancelled(session_.keepingAlive())));
}

Task<void> SweepTuneWindow::opening() {
    std::optional<OutputProfile> out = source_.output ? source_.output() : std::nullopt;
    std::optional<std::int64_t> revision = source_.storeRevision ? source_.storeRevision() : std::nullopt;
    auto reading = session_.open(out, revision);
    (void)co_await std::move(reading);
    flow_->resume();
}

Task<void> SweepTuneWindow::ticking() {
    for (;;) {
        co_await sleep(tickPeriod);
        co_await session_.tick();
        report();
    }
}

void SweepTuneWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The window system took it off the screen (minimised, or the window it is a sheet of
    // minimised with it): the tone stops, the session and its fixes wait for its return.
    // Only a close, or the program hiding it, ends the session.
    if (event->spontaneous() && !closing_) report();
    else leave();
}

void SweepTuneWindow::closeEvent(QCloseEvent* event) {
    closing_ = true;
    report();
    QWidget::closeEvent(event);
}

void SweepTuneWindow::leave() {
    if (!shown_) return;
    shown_ = false;
    session_.setEligible(false);
    session_.setScreenCheck(nullptr);
    running_.clear();
    flow_->ask(std::nullopt);
    kit_->switching.reset();
    run([](SweepTuneView& session) -> Task<void> {
        co_await session.revoke(true);
        co_await session.close();
    }(session_));
}

void SweepTuneWindow::dismiss() { close(); }

bool SweepTuneWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    // A new palette or style for the standard widgets (the appearance chosen in Settings
    // comes with one), or the kit's forced appearance, a property of the window.
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::DynamicPropertyChange:
        // Set first: giving the ink changes the palette again.
        if (const ui::Appearance now = ui::Appearances::of(this); now != inkedFor_) {
            inkedFor_ = now;
            takeInk(*this);
        }
        break;
    default: break;
    }
    return handled;
}

std::optional<SweepTuneBell> SweepTuneWindow::switching() const { return kit_->switching; }

bool SweepTuneWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
            if (qobject_cast<QLineEdit*>(watched)) return false;
            // The Mark button takes Space as a stop, whatever there is to stop.
            const bool handled = session_.key(SweepTuneView::Key::space);
            return handled || watched->objectName() == "mark";
        }
        if (key->key() == Qt::Key_Escape) {
            // In a number field with typing Escape drops the typing: the field shows the
            // fix's value again, and leaving it sends nothing.
            if (auto* field = dynamic_cast<NumberField*>(watched); field && field->typed()) {
                field->drop();
                return true;
            }
            return session_.key(SweepTuneView::Key::escape);
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            // A number field takes Return as its commit; an open question is answered by
            // its own buttons only.
            if (qobject_cast<QLineEdit*>(watched) || question_->isVisible()) return false;
            ui::Control* button = kit_->defaultOf(pages_->currentIndex());
            if (!button || !button->isVisible() || !button->isEnabled()) return false;
            button->onActivate();
            return true;
        }
    }
    if (watched == this) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Expose:
        case QEvent::Show: report(); break;
        default: break;
        }
    }
    return false;
}

// ---- drawing ----

void SweepTuneWindow::refresh() {
    flow_->watch();
    if (source_.output) (void)source_.output();
    if (source_.remote) (void)source_.remote();
    if (source_.stages) (void)source_.stages();
    // A restart, a new daemon session or a change of activity: the flow follows.
    const auto& s = session_.state();
    const std::array<std::int64_t, 3> watched{session_.restarts(), s && s->session ? *s->session : -1,
                                              session_.active() ? 1 : 0};
    if (lastWatch_ && *lastWatch_ != watched) run(flow_->follow());
    lastWatch_ = watched;
    // Another output: the tone and an open question go.
    auto out = source_.output ? source_.output() : std::nullopt;
    std::optional<std::string> uid = out ? std::optional(out->uid) : std::nullopt;
    if (lastOutput_ && *lastOutput_ != uid) {
        flow_->ask(std::nullopt);
        run([](SweepTuneView& session) -> Task<void> { co_await session.revoke(true); }(session_));
    }
    lastOutput_ = uid;
    SweepTunePage shown = SweepTunePage::start;
    switch (session_.screen()) {
    case SweepTuneView::Screen::updatePage: shown = SweepTunePage::blocked; break;
    case SweepTuneView::Screen::phonePage: shown = SweepTunePage::phone; break;
    default: shown = static_cast<SweepTunePage>(static_cast<int>(flow_->step()) - 1); break;
    }
    steps_->show(static_cast<int>(shown));
    shownPage_ = static_cast<int>(shown);
    // Only the page on screen asks for room: a stack is as tall as its tallest page, which
    // left half of a short step empty below its content.
    for (int i = 0; i < pages_->count(); ++i)
        pages_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                         i == static_cast<int>(shown) ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    report();
    const auto focus = focus_.before();
    kit_->update();
    focus_.after(focus);
    fitHeight();
}

void SweepTuneWindow::fitHeight() {
    // Minimised (or the window it is a sheet of), the window keeps its size until it is back.
    if (sizeHold_->holds()) return;
    // The height the content asks for at the window's width, up to the screen's free
    // height. (adjustSize caps a window at two thirds of the screen: on 800 rows the level
    // step with its question is within a line of that, and a message under the buttons
    // would squeeze the limit's note to nothing.)
    ensurePolished();
    auto asks = [w = width()](QWidget* widget) {
        const int h = widget->heightForWidth(w);
        return h < 0 ? widget->sizeHint().height() : h;
    };
    int needed = asks(pages_->widget(shownPage_));
    if (!question_->isHidden()) needed += asks(question_);
    if (const QScreen* on = screen()) needed = std::min(needed, on->availableGeometry().height());
    if (needed == height()) return;
    resize(width(), needed);
    // It keeps its place, moved up only as far as keeps a taller step inside the screen.
    if (isVisible()) WindowPlace::keepInside(*this);
}

}  // namespace korvel::app
