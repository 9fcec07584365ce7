#include "app/ui/sweep_tune/sweep_tune_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QAbstractNativeEventFilter>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "app/client/app_message.h"
#include "app/runtime/unless_cancelled.h"
#include "app/support/format.h"
#include "app/system/session_seen.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/controls/hairline.h"
#include "app/ui/kit/controls/note_box.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/segments.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/sliders/detent_slider.h"
#include "app/ui/kit/text/qs.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/sweep_tune/advice_notes.h"
#include "app/ui/sweep_tune/number_field.h"
#include "app/ui/sweep_tune/step_reveal.h"
#include "app/ui/sweep_tune/sweep_tune_copy.h"
#include "app/ui/sweep_tune/sweep_tune_strip.h"
#include "app/ui/sweep_tune/trailing_row.h"
#include "app/ui/sweep_tune/x_window_watch.h"
#include "app/ui/windowing/binding.h"
#include "platform/window/x11_window_state.h"

namespace korvel::app {

using ui::ActionButton;
using ui::Appearances;
using ui::Binding;
using ui::ControlEnvironment;
using ui::DetentSlider;
using ui::IconButton;
using ui::OnOffSwitch;
using ui::Readout;
using ui::Segments;
using ui::SliderScale;
using ui::TextLink;
namespace Theme = ui::Theme;
using ui::Icon;
using Step = SweepTuneSession::Control;
using Asking = SweepTuneFlow::Asking;

namespace {

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Hidden at once: a widget waiting to be deleted would still be drawn, over its
        // replacement.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

std::string levelText(double dbfs) { return Format::db(dbfs, true, QLocale()); }

}  // namespace

SweepTuneWindow::SweepTuneWindow(SweepTuneSource source, Executor& main, QWidget* parent)
    : QWidget(parent, Qt::Window), source_(std::move(source)), main_(main), session_(*source_.session()) {
    flow_ = std::make_unique<SweepTuneFlow>(source_, session_);
    setWindowTitle(say("Sweep Tune"));
    setObjectName("sweepTune");
    setFixedWidth(400);
    setFocusPolicy(Qt::StrongFocus);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    question_ = buildQuestion();
    root->addWidget(question_);
    pages_ = new QStackedWidget(this);
    defaults_.resize(6);
    pages_->addWidget(buildStart());
    pages_->addWidget(buildLevel());
    pages_->addWidget(buildMark());
    pages_->addWidget(buildResult());
    pages_->addWidget(buildPhone());
    pages_->addWidget(buildBlocked());
    root->addWidget(pages_);
    steps_ = std::make_unique<StepReveal>(pages_);
    watchKeys(this);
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
    session_.onScreen = nullptr;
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
    session_.onScreen = [this] { return onScreen(); };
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
        if (session_.onScreen) session_.setEligible(session_.onScreen());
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
    session_.onScreen = nullptr;
    running_.clear();
    flow_->ask(std::nullopt);
    switching_.reset();
    run([](SweepTuneSession& session) -> Task<void> {
        co_await session.revoke(true);
        co_await session.close();
    }(session_));
}

void SweepTuneWindow::dismiss() { close(); }

bool SweepTuneWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
            if (qobject_cast<QLineEdit*>(watched)) return false;
            // The Mark button takes Space as a stop, whatever there is to stop.
            const bool handled = session_.key(SweepTuneSession::Key::space);
            return handled || watched->objectName() == "mark";
        }
        if (key->key() == Qt::Key_Escape) {
            // In a number field with typing Escape drops the typing: the field shows the
            // fix's value again, and leaving it sends nothing.
            if (auto* field = dynamic_cast<NumberField*>(watched); field && field->typed()) {
                field->drop();
                return true;
            }
            return session_.key(SweepTuneSession::Key::escape);
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            // A number field takes Return as its commit; an open question is answered by
            // its own buttons only.
            if (qobject_cast<QLineEdit*>(watched) || question_->isVisible()) return false;
            const int page = pages_->currentIndex();
            ui::Control* button = page >= 0 && page < static_cast<int>(defaults_.size()) && defaults_[page] ? defaults_[page]() : nullptr;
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

void SweepTuneWindow::watchKeys(QWidget* widget) { widget->installEventFilter(this); }

QString SweepTuneWindow::working(Step control, const char* label) const {
    if (session_.working() != control) return {};
    return session_.takenBack() ? say("Stopping…") : say(label);
}

std::optional<OutputKind> SweepTuneWindow::kindInForce() {
    if (session_.active()) return session_.state() ? session_.state()->kind : std::nullopt;
    auto out = source_.output ? source_.output() : std::nullopt;
    return out ? out->kind : std::nullopt;
}

// ---- pieces ----

QLabel* SweepTuneWindow::text(const std::string& english, int size, bool secondary, bool bold) {
    auto* label = new QLabel(say(english));
    label->setWordWrap(true);
    label->setFont(Theme::font(size, bold ? QFont::DemiBold : QFont::Normal));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    if (secondary) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Theme::inkSecondary.color(Appearances::of(this)));
        label->setPalette(p);
    }
    return label;
}

ActionButton* SweepTuneWindow::button(const std::string& english, bool main, const char* name) {
    auto* b = new ActionButton(main ? ActionButton::Kind::main : ActionButton::Kind::control, say(english), 28);
    b->setObjectName(name);
    watchKeys(b);
    return b;
}

TextLink* SweepTuneWindow::link(const std::string& english, const char* name) {
    auto* l = new TextLink(say(english));
    l->setObjectName(name);
    watchKeys(l);
    return l;
}

QWidget* SweepTuneWindow::page(QWidget* body, QWidget* foot) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    body->setContentsMargins(22, 16, 22, 20);
    layout->addWidget(body);
    layout->addStretch(1);
    // The footer's divider: a hairline, not the style's dark frame line.
    auto* line = new ui::Hairline(Qt::Horizontal);
    line->setObjectName("footerLine");
    layout->addWidget(line);
    layout->addWidget(foot);
    return w;
}

QWidget* SweepTuneWindow::foot(std::vector<QWidget*> items, int stretchAt) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(22, 11, 22, 11);
    row->setSpacing(static_cast<int>(Theme::Space::item));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (static_cast<int>(i) == stretchAt) row->addStretch(1);
        row->addWidget(items[i]);
    }
    if (stretchAt >= static_cast<int>(items.size())) row->addStretch(1);
    return w;
}

QWidget* SweepTuneWindow::buildQuestion() {
    auto* box = new QFrame;
    box->setObjectName("question");
    box->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(22, 14, 22, 14);
    auto* title = text("Play the test tone?", 13, false, true);
    title->setObjectName("questionTitle");
    auto* message = text("", 12, true);
    message->setObjectName("questionText");
    auto* cancel = button("Cancel", false, "questionCancel");
    auto* confirm = button("Confirm", true, "questionConfirm");
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    layout->addWidget(title);
    layout->addWidget(message);
    layout->addLayout(row);
    cancel->onActivate = [this] {
        if (switching_) {
            switching_.reset();
            refresh();
            return;
        }
        flow_->cancelAsked();
    };
    confirm->onActivate = [this] {
        if (switching_) {
            const SweepTuneBell bell = *switching_;
            switching_.reset();
            const SweepTuneKind target = bell.kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak;
            run([](SweepTuneWindow* self, std::int64_t id, SweepTuneKind to) -> Task<void> {
                auto reply = co_await self->session_.draft(SweepTuneCommand::switchKind(id, to), Step::draft);
                if (reply.isFailed()) self->flow_->setFailure(reply.errorText());
            }(this, bell.id, target));
            refresh();
            return;
        }
        const auto asked = flow_->asking();
        flow_->ask(std::nullopt);
        run(flow_->confirm(asked));
    };
    updates_.push_back([this, box, title, message, confirm] {
        if (switching_) {
            const SweepTuneKind target = switching_->kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak;
            title->setText(say("Switch peak and dip?"));
            message->setText(say("Its gain goes back to the starting 3 dB."));
            confirm->setText(qs(SweepTuneCopy::switchTo(target)));
            box->setVisible(true);
            return;
        }
        title->setText(say("Play the test tone?"));
        confirm->setText(say("Confirm"));
        box->setVisible(flow_->asking().has_value());
        if (flow_->asking()) {
            const auto pending = session_.pendingLevel();
            message->setText(qs(session_.confirmation(pending ? *pending : session_.level())));
        }
    });
    return box;
}

QWidget* SweepTuneWindow::levelRow(DetentSlider** slider, IconButton** quieter, IconButton** louder, bool local) {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    Binding<double> level{[this] { return session_.selected(); },
                          [this, local](const double& v) {
                              if (local)
                                  session_.setSelected(v);
                              else
                                  run(flow_->setLevel(v));
                          }};
    *quieter = new IconButton(Icon::subtract);
    (*quieter)->setObjectName(local ? "phoneQuieter" : "quieter");
    (*quieter)->setAccessibleName(say("Quieter"));
    *louder = new IconButton(Icon::add);
    (*louder)->setObjectName(local ? "phoneLouder" : "louder");
    (*louder)->setAccessibleName(say("Louder"));
    DetentSlider::Options options;
    options.lower = -60;
    options.upper = 0;
    options.round = [](double v) { return std::round(v); };
    *slider = new DetentSlider(level, options);
    (*slider)->setObjectName(local ? "phoneLevel" : "levelSlider");
    (*slider)->setAccessibleName(say("Level"));
    (*quieter)->onActivate = [level] { level.set(std::max(-60.0, level.get() - 1)); };
    (*louder)->onActivate = [level] { level.set(std::min(0.0, level.get() + 1)); };
    row->addWidget(*quieter);
    row->addWidget(*slider, 1);
    row->addWidget(*louder);
    watchKeys(*quieter);
    watchKeys(*louder);
    watchKeys(*slider);
    auto* s = *slider;
    auto* qb = *quieter;
    auto* lb = *louder;
    updates_.push_back([this, s, qb, lb] {
        s->follow();
        qb->setEnabled(session_.selected() > -60);
        lb->setEnabled(session_.selected() < 0);
        s->setAccessibleDescription(qs(levelText(SweepTuneCopy::dbfs(session_.selected(), kindInForce()))));
    });
    return w;
}

QWidget* SweepTuneWindow::buildStart() {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    col->addWidget(text("Find what bothers your ears", 17, false, true));
    col->addWidget(text("A quiet tone moves through the frequencies. You mark where it gets too loud or too soft.", 13, true));
    // The choices stand in a grid: a label column of its own width, then each value with
    // its caption under it.
    constexpr int labelWidth = 110, columnGap = 12, rowGap = 14, lineAbove = 4;
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(columnGap);
    grid->setVerticalSpacing(rowGap);
    grid->setColumnMinimumWidth(0, labelWidth);
    grid->setColumnStretch(1, 1);
    int rows = 0;
    auto gridRow = [&](const char* english, QWidget* value) {
        auto* label = text(english, 13, true);
        label->setFixedWidth(labelWidth);
        grid->addWidget(label, rows, 0, Qt::AlignTop | Qt::AlignLeft);
        grid->addWidget(value, rows, 1, Qt::AlignTop);
        ++rows;
        return label;
    };
    auto valueColumn = [&](QWidget* into) {
        auto* column = new QVBoxLayout(into);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(lineAbove);
        return column;
    };
    // A choice and its caption under it.
    auto choiceRow = [&](const char* english, QWidget* picker, QLabel* caption) {
        auto* cell = new QWidget;
        auto* column = valueColumn(cell);
        column->addWidget(picker, 0, Qt::AlignLeft);
        column->addWidget(caption);
        gridRow(english, cell);
    };
    auto* output = new QLabel;
    output->setObjectName("outputName");
    output->setWordWrap(true);
    gridRow("Output", output);

    auto* kind = Segments::over<std::optional<OutputKind>>(
        Binding<std::optional<OutputKind>>{[this] { return kindInForce(); },
                                           [this](const std::optional<OutputKind>& k) {
                                               if (k && source_.setOutput) source_.setOutput(OutputRequest::setKind(k), nullptr);
                                           }},
        {{OutputKind::headphones, say("Headphones")}, {OutputKind::speakers, say("Speakers")}});
    kind->setObjectName("kind");
    kind->setAccessibleName(say("Kind"));
    auto* kindNote = text("", 11);
    kindNote->setObjectName("kindNote");
    choiceRow("Kind", kind, kindNote);

    auto* baseline = Segments::over<SweepTuneBaseline>(
        Binding<SweepTuneBaseline>{[this] { return flow_->baseline(); },
                                   [this](const SweepTuneBaseline& b) { flow_->setBaseline(b); }},
        {{SweepTuneBaseline::flat, say("Flat")}, {SweepTuneBaseline::current, say("Current sound")}});
    baseline->setObjectName("baseline");
    baseline->setAccessibleName(say("Start from"));
    auto* baselineNote = text("", 11, true);
    baselineNote->setObjectName("baselineNote");
    choiceRow("Start from", baseline, baselineNote);

    auto* stagesCell = new QWidget;
    stagesCell->setObjectName("stages");
    auto* stagesCol = valueColumn(stagesCell);
    QLabel* heard = gridRow("Also heard", stagesCell);
    heard->setObjectName("alsoHeard");
    col->addSpacing(rowGap - col->spacing());
    col->addLayout(grid);
    auto* migrate = button("Use as correction", false, "migrate");
    migrate->onActivate = [this] {
        if (source_.migrate) source_.migrate();
    };
    // The selected preset's taste as this output's correction, offered in the note box.
    auto* migration = new ui::NoteBox("", migrate);
    migration->setObjectName("migration");
    QLabel* migrationText = migration->label();
    migrationText->setObjectName("migrationText");
    col->addWidget(migration);
    col->addWidget(text("While Sweep Tune runs, the limiter is on even if you keep it off, so the saved preset can sound "
                        "slightly different. Check it with familiar music after saving.",
                        11, true));
    auto* message = text("", 11, true);
    message->setObjectName("message");
    col->addWidget(message);

    auto* step = text(SweepTuneCopy::step(SweepTuneStep::start), 11, true);
    auto* cancel = button("Cancel", false, "cancel");
    auto* next = button("Next", true, "next");
    cancel->onActivate = [this] {
        run([](SweepTuneWindow* self) -> Task<void> {
            co_await self->flow_->cancel();
            self->dismiss();
        }(this));
    };
    next->onActivate = [this] { run(flow_->next()); };
    defaults_[0] = [next] { return next; };
    auto stageIds = std::make_shared<std::vector<SweepTuneStage>>();
    updates_.push_back([=, this] {
        output->setText(qs(flow_->outputName()));
        const bool frozen = session_.active() || session_.working();
        kind->setEnabled(!frozen);
        kind->update();
        baseline->setEnabled(!frozen);
        baseline->update();
        kindNote->setText(kindInForce() ? say("It sets how loud the tone may get.")
                                        : say("Pick one. It sets how loud the tone may get."));
        // Asking for a pick, the caption stands in the text colour; otherwise secondary.
        QPalette ink = kindNote->palette();
        ink.setColor(QPalette::WindowText, (kindInForce() ? Theme::inkSecondary : Theme::ink).color(Appearances::of(this)));
        kindNote->setPalette(ink);
        baselineNote->setText(flow_->baseline() == SweepTuneBaseline::flat
                                  ? say("Flat sets your taste and correction flat while you listen. Your taste comes back afterwards.")
                                  : say("Current sound keeps your correction, not your taste."));
        auto list = source_.stages && !session_.active() ? source_.stages() : std::vector<SweepTuneStage>{};
        if (list != *stageIds) {
            *stageIds = list;
            clear(stagesCol);
            for (const auto& stage : list) {
                const std::string id = stage.id;
                auto* sw = new OnOffSwitch(Binding<bool>{[] { return true; },
                                                         [this, id](const bool& on) {
                                                             if (!on && source_.turnOffStage) source_.turnOffStage(id);
                                                         }},
                                           false, qs(stage.title));
                sw->setObjectName(qs("stage-" + id));
                stagesCol->addWidget(sw);
            }
            if (!list.empty()) stagesCol->addWidget(text("These colour the tone. Turn them off first if you like.", 11, true));
        }
        stagesCell->setVisible(!list.empty());
        heard->setVisible(!list.empty());
        auto migrating = source_.migration && !session_.active() ? source_.migration() : std::nullopt;
        migration->setVisible(migrating.has_value());
        if (migrating) {
            migrationText->setText(ui::NoteBox::richText(SweepTuneCopy::autoEqTaste(migrating->name),
                                                         Theme::ink.color(Appearances::of(this))));
            auto out = source_.output ? source_.output() : std::nullopt;
            const std::string name = out ? (out->name ? *out->name : std::string("This output")) : localized("this output");
            migrate->setText(qs(SweepTuneCopy::useAsCorrection(name)));
        }
        const auto shown = flow_->message();
        message->setVisible(shown.has_value());
        message->setText(qs(shown.value_or("")));
        next->setEnabled(flow_->canNext() && !session_.working());
        ControlEnvironment::setBusy(next, session_.working() == Step::start ? std::optional(working(Step::start, "Starting…"))
                                                                               : std::nullopt);
    });
    return page(body, foot({step, cancel, next}, 1));
}

QWidget* SweepTuneWindow::buildLevel() {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    col->addWidget(text("Set the level", 17, false, true));
    col->addWidget(text("A tone will play. It starts silent and rises slowly. Stop where it is clear but comfortable.", 13, true));
    auto* readout = new Readout(QString(), {qs(levelText(-80)), qs(levelText(-88.8))});
    readout->setObjectName("levelReadout");
    readout->setFont(Theme::font(26, QFont::DemiBold));
    col->addWidget(readout, 0, Qt::AlignHCenter);
    DetentSlider* slider = nullptr;
    IconButton *quieter = nullptr, *louder = nullptr;
    col->addWidget(levelRow(&slider, &quieter, &louder, false));
    auto* limit = text("limit", 11, true);
    col->addWidget(limit, 0, Qt::AlignRight);
    // "Trust your ears." stands out: bold, in the text colour, after the box's secondary text.
    auto* limitBox = new ui::NoteBox(localized("The tone cannot pass the limit for this kind of output. korvel can't know "
                                               "how loud it is at your ear.") +
                                     " **" + localized("Trust your ears.") + "**");
    limitBox->setObjectName("limitBox");
    limitBox->label()->setObjectName("limitNote");
    col->addSpacing(AdviceNotes::above);
    col->addWidget(limitBox);
    auto* advice = new AdviceNotes;
    advice->setObjectName("advice");
    col->addWidget(advice);
    auto* play = button("Play tone", false, "playTone");
    auto* stop = button("Stop tone", false, "stopWaiting");
    auto* confirmLevel = button("Confirm level", true, "confirmLevel");
    play->onActivate = [this] { run(flow_->playTone()); };
    stop->onActivate = [this] { run(flow_->stop()); };
    confirmLevel->onActivate = [this] { run(flow_->confirmLevel()); };
    defaults_[1] = [confirmLevel] { return confirmLevel; };
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(play);
    buttons->addWidget(stop);
    buttons->addWidget(confirmLevel);
    buttons->addStretch(1);
    col->addLayout(buttons);
    col->addWidget(text("Space or Esc stops the tone at any time.", 11, true));
    auto* message = text("", 11, true);
    message->setObjectName("levelMessage");
    col->addWidget(message);

    auto* back = button("Back", false, "levelBack");
    back->onActivate = [this] { run(flow_->back()); };
    auto* step = text(SweepTuneCopy::step(SweepTuneStep::level), 11, true);
    auto* hand = button("Hand to phone", false, "handToPhone");
    hand->setToolTip(say("The phone edits, plays and saves. This computer approves the level, keeps the tone going while the phone "
                        "stays connected, and can always stop it."));
    hand->onActivate = [this, hand] {
        auto remote = source_.remote ? source_.remote() : std::nullopt;
        if (!remote) return;
        QMenu menu;
        for (const RemotePhone& phone : remote->phones)
            menu.addAction(qs(phone.name), [this, phone] { flow_->ask(Asking{Asking::Case::handTo, phone}); });
        menu.exec(hand->mapToGlobal(QPoint(0, hand->height())));
    };
    auto* cancel = button("Cancel", false, "levelCancel");
    cancel->onActivate = [this] {
        run([](SweepTuneWindow* self) -> Task<void> {
            co_await self->flow_->cancel();
            self->dismiss();
        }(this));
    };
    updates_.push_back([=, this] {
        readout->setText(qs(levelText(SweepTuneCopy::dbfs(session_.level(), kindInForce()))));
        const bool plays = session_.state() && session_.state()->tone;
        play->setText(plays ? say("Stop tone") : say("Play tone"));
        const QString busy = plays ? QString() : working(Step::play, "Starting…");
        ControlEnvironment::setBusy(play, busy.isEmpty() ? std::nullopt : std::optional(busy));
        play->setEnabled(plays || (!flow_->typing() && !session_.working()));
        stop->setVisible(!plays && session_.working().has_value());
        const QString confirming = working(Step::approve, "Confirming…");
        ControlEnvironment::setBusy(confirmLevel, confirming.isEmpty() ? std::nullopt : std::optional(confirming));
        confirmLevel->setEnabled(!session_.working());
        back->setEnabled(!session_.working());
        advice->show(session_.notes());
        auto remote = source_.remote ? source_.remote() : std::nullopt;
        hand->setVisible(remote && !remote->phones.empty() && !plays);
        hand->setEnabled(!session_.working());
        const auto shown = flow_->message();
        message->setVisible(shown.has_value());
        message->setText(qs(shown.value_or("")));
    });
    return page(body, foot({back, step, hand, cancel}, 2));
}

QWidget* SweepTuneWindow::buildMark() {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->addWidget(text("Listen and mark", 17, false, true));
    head->addStretch(1);
    auto* kind = Segments::over<SweepTuneKind>(
        Binding<SweepTuneKind>{[this] { return session_.markKind(); },
                               [this](const SweepTuneKind& k) { session_.marker().setMarkKind(k); }},
        {{SweepTuneKind::peak, qs(SweepTuneCopy::kind(SweepTuneKind::peak))},
         {SweepTuneKind::dip, qs(SweepTuneCopy::kind(SweepTuneKind::dip))}});
    kind->setObjectName("markKind");
    kind->setAccessibleName(say("Marking a"));
    head->addWidget(kind);
    col->addLayout(head);
    col->addWidget(text("Pick Peak or Dip. Then mark where it starts, where it's loudest or quietest, and where it ends.", 13, true));
    auto* strip = new SweepTuneStrip;
    strip->setObjectName("strip");
    col->addWidget(strip);
    DetentSlider::Options options;
    options.lower = 20;
    options.upper = 20000;
    options.scale = SliderScale::log;
    auto* frequency = new DetentSlider(Binding<double>{[this] { return session_.markHz(); },
                                                       [this](const double& hz) { run([](SweepTuneSession& s, double f) -> Task<void> {
                                                                                      (void)co_await s.setFrequency(f);
                                                                                  }(session_, hz)); }},
                                       options);
    frequency->setObjectName("frequency");
    frequency->setAccessibleName(say("Frequency"));
    watchKeys(frequency);
    auto* hzReadout = new Readout(QString(), {qs(Format::hz(19900, false, QLocale())), qs(Format::hz(999, false, QLocale()))});
    auto* freqRow = new QHBoxLayout;
    freqRow->addWidget(frequency, 1);
    freqRow->addWidget(hzReadout);
    col->addLayout(freqRow);

    auto* play = button("Play", false, "play");
    auto* stop = button("Stop", false, "stop");
    auto* mode = Segments::over<SweepTuneToneMode>(
        Binding<SweepTuneToneMode>{[this] {
                                       const auto& s = session_.state();
                                       return s && s->tone ? s->tone->mode : flow_->toneMode();
                                   },
                                   [this](const SweepTuneToneMode& m) { flow_->setToneMode(m); }},
        {{SweepTuneToneMode::sweep, say("Sweep")}, {SweepTuneToneMode::manual, say("Hold")}});
    mode->setObjectName("toneMode");
    mode->setAccessibleName(say("Sweep or Hold"));
    auto* mark = button("Mark where it starts", false, "mark");
    play->onActivate = [this] { run(flow_->play()); };
    stop->onActivate = [this] { run(flow_->stop()); };
    mark->onActivate = [this] {
        run([](SweepTuneSession& s) -> Task<void> { (void)co_await s.markNext(); }(session_));
    };
    defaults_[2] = [mark] { return mark; };
    // Every title the two buttons take keeps its room: the Mark button never moves.
    play->reserve({say("Play"), say("Stop"), say("Starting…"), say("Stopping…")});
    mark->reserve({say("Mark where it starts"), say("Mark where it's loudest"), say("Mark where it's quietest"),
                   say("Mark where it ends"), say("Marking…")});
    col->addWidget(new TrailingRow({{play}, {stop, mode}}, mark));

    auto* progress = text("Nothing marked yet.", 11, true);
    progress->setObjectName("progress");
    auto* undo = link("Undo", "undo");
    undo->onActivate = [this] {
        run([](SweepTuneWindow* self) -> Task<void> {
            auto reply = co_await self->session_.draft(SweepTuneCommand::undoLast(), Step::draft);
            if (reply.isFailed()) self->flow_->setFailure(reply.errorText());
        }(this));
    };
    auto* status = new QHBoxLayout;
    status->addWidget(progress, 1);
    status->addWidget(undo);
    col->addLayout(status);
    auto* fixes = new QWidget;
    fixes->setObjectName("fixes");
    auto* fixesCol = new QVBoxLayout(fixes);
    fixesCol->setContentsMargins(0, 8, 0, 0);
    fixesCol->setSpacing(0);
    col->addWidget(fixes);

    col->addWidget(mergeBox());
    auto* advice = new AdviceNotes;
    advice->setObjectName("advice");
    col->addWidget(advice);
    auto* message = text("", 11, true);
    message->setObjectName("markMessage");
    col->addWidget(message);

    auto* back = button("Back", false, "markBack");
    back->onActivate = [this] { run(flow_->back()); };
    auto* step = text(SweepTuneCopy::step(SweepTuneStep::mark), 11, true);
    auto* cancel = button("Cancel", false, "markCancel");
    cancel->onActivate = [this] {
        run([](SweepTuneWindow* self) -> Task<void> {
            co_await self->flow_->cancel();
            self->dismiss();
        }(this));
    };
    auto* next = button("Next", true, "markNext");
    next->onActivate = [this] { run(flow_->next()); };
    auto shown = std::make_shared<std::vector<SweepTuneBell>>();
    auto open = std::make_shared<std::optional<std::int64_t>>();
    updates_.push_back([=, this] {
        const auto& s = session_.state();
        const bool plays = s && s->tone;
        const bool waiting = !plays && session_.working().has_value();
        strip->show(session_.markHz(), s && s->draft ? s->draft->pending : std::nullopt);
        // The slider reaches as high as the session lets a tone go on this output.
        const double top = topHz();
        if (frequency->options().upper != top) {
            DetentSlider::Options reach = frequency->options();
            reach.upper = top;
            frequency->setOptions(reach);
        }
        frequency->follow();
        frequency->setEnabled(!session_.isSweeping());
        hzReadout->setText(qs(Format::hz(session_.markHz(), false, QLocale())));
        kind->update();
        play->setText(plays ? say("Stop") : say("Play"));
        play->setEnabled(plays || (flow_->canPlay() && !session_.working()));
        const QString starting = !plays && session_.working() == Step::play ? working(Step::play, "Starting…") : QString();
        ControlEnvironment::setBusy(play, starting.isEmpty() ? std::nullopt : std::optional(starting));
        stop->setVisible(waiting);
        mode->setVisible(!waiting);
        mode->setEnabled(!plays);
        mode->update();
        mark->setText(qs(session_.markLabel()));
        const QString marking = working(Step::mark, "Marking…");
        ControlEnvironment::setBusy(mark, marking.isEmpty() ? std::nullopt : std::optional(marking));
        mark->setEnabled(session_.working() != Step::mark);
        const auto pending = s && s->draft ? s->draft->pending : std::nullopt;
        progress->setText(qs(SweepTuneCopy::progress(pending).value_or(localized("Nothing marked yet."))));
        const bool anyFix = s && s->draft && !s->draft->bells.empty();
        undo->setVisible(pending.has_value() || anyFix);
        undo->setEnabled(!session_.working());
        fillFixes(fixesCol, true, *shown, *open);
        fixes->setVisible(anyFix);
        advice->show(session_.notes());
        const auto said = flow_->message();
        message->setVisible(said.has_value());
        message->setText(qs(said.value_or("")));
        back->setEnabled(!session_.working());
        next->setEnabled(flow_->canNext() && !session_.working());
    });
    return page(body, foot({back, step, cancel, next}, 2));
}

QWidget* SweepTuneWindow::mergeBox() {
    // Inside the window's note box; its own text line stays empty.
    auto* merge = new ui::NoteBox("", nullptr);
    merge->setObjectName("merge");
    merge->label()->hide();
    auto* content = new QWidget;
    auto* mergeCol = new QVBoxLayout(content);
    mergeCol->setContentsMargins(0, 0, 0, 0);
    mergeCol->setSpacing(4);
    auto* mergeTitle = text("These two fixes overlap", 12, false, true);
    mergeTitle->setObjectName("mergeTitle");
    auto* mergeFixes = new QVBoxLayout;
    mergeFixes->setContentsMargins(0, 0, 0, 0);
    mergeFixes->setSpacing(2);
    auto* mergeText = text("", 12);
    mergeText->setObjectName("mergeText");
    auto* mergeCaveat = text("It won't sound identical.", 12, true);
    mergeCaveat->setObjectName("mergeCaveat");
    auto* keep = button("Keep both", false, "keepBoth");
    auto* preview = button("Preview merge", false, "previewMerge");
    auto* accept = button("Merge", false, "acceptMerge");
    auto* mergeRow = new QHBoxLayout;
    mergeRow->addWidget(keep);
    mergeRow->addWidget(preview);
    mergeRow->addWidget(accept);
    mergeRow->addStretch(1);
    mergeCol->addWidget(mergeTitle);
    mergeCol->addLayout(mergeFixes);
    mergeCol->addWidget(mergeText);
    mergeCol->addWidget(mergeCaveat);
    mergeCol->addLayout(mergeRow);
    preview->onActivate = [this] {
        if (auto pair = flow_->mergePair()) run(flow_->previewMerge({pair->first, pair->second}));
    };
    accept->onActivate = [this] { run(flow_->acceptMerge()); };
    keep->onActivate = [this] {
        if (auto pair = flow_->mergePair()) flow_->keepBoth(*pair);
    };
    merge->layout()->addWidget(content);
    auto mergeShown = std::make_shared<std::vector<SweepTuneBell>>();
    updates_.push_back([=, this] {
        const auto& s = session_.state();
        const auto pair = flow_->mergePair();
        merge->setVisible(pair.has_value());
        if (pair) {
            const bool offered = s && s->merge && s->merge->bells == std::vector<std::int64_t>{pair->first, pair->second};
            // One row per fix of the pair still in the draft: its title, then its gain.
            std::vector<SweepTuneBell> listed;
            for (std::int64_t id : {pair->first, pair->second})
                if (s && s->draft)
                    if (auto it = std::ranges::find(s->draft->bells, id, &SweepTuneBell::id); it != s->draft->bells.end())
                        listed.push_back(*it);
            if (listed != *mergeShown) {
                *mergeShown = listed;
                clear(mergeFixes);
                for (const SweepTuneBell& bell : listed) {
                    auto* fixRow = new QHBoxLayout;
                    auto* title = text(SweepTuneCopy::fixTitle(bell), 12);
                    title->setObjectName(qs("mergeFix-" + std::to_string(bell.id)));
                    fixRow->addWidget(title, 1);
                    std::vector<QString> widest;
                    for (const auto& w : SweepTuneCopy::widestGain()) widest.push_back(qs(w));
                    auto* gain = new Readout(qs(Format::db(bell.gain, true, QLocale())), widest);
                    gain->setObjectName(qs("mergeGain-" + std::to_string(bell.id)));
                    fixRow->addWidget(gain);
                    mergeFixes->addLayout(fixRow);
                }
            }
            mergeText->setVisible(offered);
            mergeCaveat->setVisible(offered);
            if (offered) mergeText->setText(qs(SweepTuneCopy::mergeInto(s->merge->into)));
            preview->setVisible(!offered);
            accept->setVisible(offered);
            keep->setEnabled(!session_.working());
            preview->setEnabled(!session_.working());
            accept->setEnabled(!session_.working());
        }
    });
    return merge;
}

void SweepTuneWindow::fillFixes(QVBoxLayout* into, bool numbered, std::vector<SweepTuneBell>& shown,
                                std::optional<std::int64_t>& open) {
    const auto& s = session_.state();
    std::vector<SweepTuneBell> bells = s && s->draft ? s->draft->bells : std::vector<SweepTuneBell>{};
    const bool busy = session_.working().has_value();
    // Every control of the list and of the fix editor, its fields too, waits while a
    // session request is in flight: an edit sent then would meet the lane taken and go
    // unsent. A gain step also waits at its end of the range.
    auto enable = [into, busy] {
        for (auto* w : into->parentWidget()->findChildren<QWidget*>()) {
            const QString name = w->objectName();
            if (name.startsWith("edit-") || name == "where" || name == "width" || name == "marks" ||
                name == "switchKind" || name == "remove")
                w->setEnabled(!busy);
            else if (name == "lowerGain" || name == "raiseGain")
                w->setEnabled(!busy && w->property("inRange").toBool());
        }
    };
    if (bells == shown && flow_->editing() == open) {
        enable();
        return;
    }
    shown = bells;
    open = flow_->editing();
    // The open editor is built again over the new state: a field with typing keeps it,
    // and the focus with it.
    struct Typing {
        QString name, text;
        bool focused;
    };
    std::vector<Typing> typing;
    for (auto* f : into->parentWidget()->findChildren<NumberField*>())
        if (f->typed()) {
            const bool had = f->hasFocus();
            typing.push_back({f->objectName(), f->release(), had});
        }
    QWidget* focused = focusWidget();
    if (focused && !into->parentWidget()->isAncestorOf(focused)) focused = nullptr;
    const QList<QWidget*> before = into->parentWidget()->findChildren<QWidget*>();
    clear(into);
    QWidget* editor = nullptr;
    int position = 0;
    for (const SweepTuneBell& bell : bells) {
        ++position;
        auto* row = new QWidget;
        row->setObjectName(qs("fix-" + std::to_string(bell.id)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 9, 12, 9);
        line->setSpacing(10);
        if (numbered) line->addWidget(new Readout(QString::number(position), {QStringLiteral("88")}));
        auto* chip = text(SweepTuneCopy::kind(bell.kind), 10, true);
        line->addWidget(chip);
        line->addWidget(new Readout(qs(Format::hz(bell.frequency, false, QLocale())),
                                    {qs(Format::hz(19900, false, QLocale())), qs(Format::hz(999, false, QLocale()))}));
        if (!numbered) {
            std::vector<QString> widest;
            for (const auto& w : SweepTuneCopy::widestGain()) widest.push_back(qs(w));
            line->addWidget(new Readout(qs(Format::db(bell.gain, true, QLocale())), widest));
        }
        line->addStretch(1);
        const bool editing = flow_->editing() == bell.id;
        auto* edit = link(editing ? "Done" : "Edit", "");
        edit->setObjectName(qs("edit-" + std::to_string(bell.id)));
        edit->setAccessibleDescription(qs(SweepTuneCopy::fixTitle(bell)));
        const std::int64_t id = bell.id;
        edit->onActivate = [this, id] { run(flow_->edit(id)); };
        line->addWidget(edit);
        into->addWidget(row);
        if (editing && numbered) into->addWidget(editor = fixEditor(bell));
    }
    for (const Typing& t : typing) {
        auto* now = editor ? editor->findChild<NumberField*>(t.name) : nullptr;
        if (!now) {
            // The fix or its editor went: so did the typing.
            flow_->setTyping(false);
            continue;
        }
        now->take(t.text);
        if (t.focused) now->setFocus(Qt::OtherFocusReason);
    }
    // Any other control with the focus hands it to its new self (an Edit link, its Done).
    if (focused && !focused->objectName().isEmpty() && !std::ranges::any_of(typing, [&](const Typing& t) { return t.focused; }))
        for (QWidget* w : into->parentWidget()->findChildren<QWidget*>(focused->objectName()))
            if (!before.contains(w)) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
    enable();
}

double SweepTuneWindow::topHz() const {
    const auto& s = session_.state();
    return s && s->maxHz && *s->maxHz > 20 ? std::min(*s->maxHz, 20000.0) : 20000.0;
}

QWidget* SweepTuneWindow::fixEditor(const SweepTuneBell& bell) {
    auto* editor = new QWidget;
    editor->setObjectName("fixEditor");
    auto* col = new QVBoxLayout(editor);
    col->setContentsMargins(12, 0, 12, 9);
    col->setSpacing(8);
    const std::int64_t id = bell.id;
    // A typed number is held within `range` (the lowest and highest it may be).
    auto field = [this, id](const char* name, double value, int places, std::function<std::pair<double, double>()> range,
                            auto makeCommand) {
        auto* f = new NumberField(value, places, [this, id, makeCommand](double number) {
            run([](SweepTuneWindow* self, SweepTuneCommand command) -> Task<void> {
                auto reply = co_await self->session_.draft(command, Step::draft);
                if (reply.isFailed()) self->flow_->setFailure(reply.errorText());
            }(this, makeCommand(id, number)));
        });
        f->setObjectName(name);
        f->range = std::move(range);
        f->setFixedWidth(places == 0 ? 80 : 56);
        f->installEventFilter(this);
        f->typing = [this](bool typed) {
            if (!typed) {
                flow_->setTyping(false);
                return;
            }
            if (flow_->typing()) return;
            flow_->setTyping(true);
            run([](SweepTuneWindow* self) -> Task<void> {
                self->flow_->ask(std::nullopt);
                co_await self->session_.revoke(true);
            }(this));
        };
        return f;
    };
    auto* where = field("where", bell.frequency, 0, [this] { return std::pair{20.0, topHz()}; }, [](std::int64_t b, double v) {
        return SweepTuneCommand::edit(b, std::nullopt, v, std::nullopt);
    });
    where->setAccessibleName(say("Frequency, Hz"));
    auto* width = field("width", bell.q, 2, {}, [](std::int64_t b, double v) {
        return SweepTuneCommand::edit(b, std::nullopt, std::nullopt, v);
    });
    width->setAccessibleName(say("Q, 0.3 to 10"));
    auto* grid = new QHBoxLayout;
    grid->addWidget(text("Where", 11, true));
    grid->addWidget(where);
    grid->addWidget(text("Width (Q)", 11, true));
    grid->addWidget(width);
    grid->addStretch(1);
    col->addLayout(grid);
    auto* gainRow = new QHBoxLayout;
    gainRow->addWidget(text("How much", 11, true));
    std::vector<QString> widest;
    for (const auto& w : SweepTuneCopy::widestGain()) widest.push_back(qs(w));
    auto* gain = new Readout(qs(Format::db(bell.gain, true, QLocale())), widest);
    gain->setObjectName("gain");
    gainRow->addWidget(gain);
    auto* lower = new IconButton(Icon::subtract);
    lower->setObjectName("lowerGain");
    lower->setAccessibleName(say("Lower the gain"));
    lower->setProperty("inRange", bell.gain > -12);
    auto* raise = new IconButton(Icon::add);
    raise->setObjectName("raiseGain");
    raise->setAccessibleName(say("Raise the gain"));
    raise->setProperty("inRange", bell.gain < 12);
    auto stepGain = [this, id, shownGain = bell.gain](double by) {
        const double target = std::min(std::max(shownGain + by, -12.0), 12.0);
        run([](SweepTuneWindow* self, std::int64_t b, double g) -> Task<void> {
            auto reply = co_await self->session_.draft(SweepTuneCommand::edit(b, g, std::nullopt, std::nullopt), Step::draft);
            if (reply.isFailed()) self->flow_->setFailure(reply.errorText());
        }(this, id, target));
    };
    lower->onActivate = [stepGain] { stepGain(-0.5); };
    raise->onActivate = [stepGain] { stepGain(0.5); };
    gainRow->addWidget(lower);
    gainRow->addWidget(raise);
    gainRow->addStretch(1);
    col->addLayout(gainRow);
    auto* actions = new QHBoxLayout;
    if (bell.marks) {
        auto* marks = button("Marks", false, "marks");
        marks->setToolTip(say("Moves a mark to the tone's frequency now. Where and Width are set again from the marks; the gain stays."));
        const bool top = bell.marks->top.has_value();
        marks->onActivate = [this, marks, id, top] {
            QMenu menu;
            auto point = [this, id](SweepTunePoint p) {
                run([](SweepTuneWindow* self, std::int64_t b, SweepTunePoint at) -> Task<void> {
                    auto reply = co_await self->session_.setMark(b, at);
                    if (reply.isFailed()) self->flow_->setFailure(reply.errorText());
                }(this, id, p));
            };
            menu.addAction(say("Start here"), [point] { point(SweepTunePoint::start); });
            menu.addAction(say("Top here"), [point] { point(SweepTunePoint::top); });
            menu.addAction(say("End here"), [point] { point(SweepTunePoint::end); });
            if (top)
                menu.addAction(say("No top"), [this, id] {
                    run([](SweepTuneWindow* self, std::int64_t b) -> Task<void> {
                        auto reply = co_await self->session_.removeTop(b);
                        if (reply.isFailed()) self->flow_->setFailure(reply.errorText());
                    }(this, id));
                });
            menu.exec(marks->mapToGlobal(QPoint(0, marks->height())));
        };
        actions->addWidget(marks);
    }
    auto* switchKind = button(SweepTuneCopy::switchTo(bell.kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak),
                              false, "switchKind");
    switchKind->setText(qs(SweepTuneCopy::switchTo(bell.kind == SweepTuneKind::peak ? SweepTuneKind::dip : SweepTuneKind::peak)));
    switchKind->onActivate = [this, bell] {
        switching_ = bell;
        refresh();
    };
    actions->addWidget(switchKind);
    actions->addStretch(1);
    auto* remove = link("Remove", "remove");
    remove->setDestructive(true);
    remove->onActivate = [this, id] {
        run([](SweepTuneWindow* self, std::int64_t b) -> Task<void> {
            auto reply = co_await self->session_.draft(SweepTuneCommand::remove(b), Step::draft);
            if (reply.isFailed()) self->flow_->setFailure(reply.errorText());
        }(this, id));
    };
    actions->addWidget(remove);
    col->addLayout(actions);
    col->addWidget(text("Moving a mark sets Where and Width again. After an edit, press Play again: the tone starts quietly.", 11, true));
    col->addWidget(text(SweepTuneCopy::ranges(), 11, true));
    return editor;
}

QWidget* SweepTuneWindow::buildResult() {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    auto* heading = text("", 17, false, true);
    heading->setObjectName("resultHeading");
    col->addWidget(heading);
    auto* lead = text("", 13, true);
    lead->setObjectName("resultLead");
    col->addWidget(lead);
    auto* fixes = new QWidget;
    auto* fixesCol = new QVBoxLayout(fixes);
    fixesCol->setContentsMargins(0, 8, 0, 0);
    col->addWidget(fixes);
    // Before a choice: the fixes that could still be one, and the advice on them.
    auto* merge = mergeBox();
    col->addWidget(merge);
    auto* advice = new AdviceNotes;
    advice->setObjectName("resultAdvice");
    col->addWidget(advice);
    auto* choices = new QWidget;
    auto* choicesCol = new QVBoxLayout(choices);
    choicesCol->setContentsMargins(0, 16, 0, 0);
    choicesCol->addWidget(text("Nothing changes your sound until you choose below.", 11, true));
    auto* use = new ActionButton(ActionButton::Kind::main, QString(), 32);
    use->setObjectName("useAsCorrection");
    auto* saveOnly = new ActionButton(ActionButton::Kind::control, say("Save as preset only"), 32);
    saveOnly->setObjectName("saveOnly");
    choicesCol->addWidget(use);
    choicesCol->addWidget(saveOnly);
    col->addWidget(choices);
    auto* useSaved = new ActionButton(ActionButton::Kind::main, QString(), 32);
    useSaved->setObjectName("useSaved");
    col->addWidget(useSaved);
    auto* message = text("", 11, true);
    message->setObjectName("resultMessage");
    col->addWidget(message);
    use->onActivate = [this] { run(flow_->useAsCorrection()); };
    saveOnly->onActivate = [this] { run(flow_->saveOnly()); };
    useSaved->onActivate = [this] { run(flow_->useSaved()); };
    defaults_[3] = [use, useSaved]() -> ui::Control* { return use->isVisible() ? use : useSaved; };
    auto* again = link("Sweep again", "sweepAgain");
    again->onActivate = [this] { run(flow_->sweepAgain()); };
    auto* close = button("Close", false, "close");
    close->onActivate = [this] { dismiss(); };
    auto shown = std::make_shared<std::vector<SweepTuneBell>>();
    auto open = std::make_shared<std::optional<std::int64_t>>();
    updates_.push_back([=, this] {
        const auto outcome = flow_->outcome();
        const auto& s = session_.state();
        const std::int64_t count = s && s->draft ? static_cast<std::int64_t>(s->draft->bells.size()) : 0;
        const QString saving = working(Step::use, "Saving…");
        ControlEnvironment::setBusy(use, saving.isEmpty() ? std::nullopt : std::optional(saving));
        ControlEnvironment::setBusy(useSaved, saving.isEmpty() ? std::nullopt : std::optional(saving));
        const QString savingOnly = working(Step::save, "Saving…");
        ControlEnvironment::setBusy(saveOnly, savingOnly.isEmpty() ? std::nullopt : std::optional(savingOnly));
        use->setEnabled(!session_.working());
        saveOnly->setEnabled(!session_.working());
        useSaved->setEnabled(!session_.working());
        again->setEnabled(!session_.working());
        if (!outcome) {
            heading->setText(qs(SweepTuneCopy::fixes(count)));
            lead->setVisible(false);
            fillFixes(fixesCol, false, *shown, *open);
            fixes->setVisible(count > 0);
            advice->show(session_.notes());
            choices->setVisible(true);
            use->setText(qs(SweepTuneCopy::useAsCorrection(flow_->outputName())));
            useSaved->setVisible(false);
        } else if (*outcome == SweepTuneFlow::Outcome::saved) {
            heading->setText(qs(SweepTuneCopy::savedTitle(flow_->savedName().value_or(""))));
            lead->setText(say(SweepTuneResult::savedNote()));
            lead->setVisible(true);
            fixes->setVisible(false);
            choices->setVisible(false);
            useSaved->setVisible(!session_.needsUpdate() && session_.saved().has_value());
            auto out = source_.output ? source_.output() : std::nullopt;
            const std::string name = out ? (out->name ? *out->name : std::string("This output")) : flow_->outputName();
            useSaved->setText(qs(SweepTuneCopy::useAsCorrection(name)));
        } else {
            heading->setText(say("Now your correction"));
            lead->setText(qs(SweepTuneCopy::usedLine(flow_->savedName().value_or(""), flow_->outputName())));
            lead->setVisible(true);
            fixes->setVisible(false);
            choices->setVisible(false);
            useSaved->setVisible(false);
        }
        if (outcome) {
            merge->setVisible(false);
            advice->show({});
        }
        const auto said = flow_->message();
        message->setVisible(said.has_value());
        message->setText(qs(said.value_or("")));
    });
    return page(body, foot({again, close}, 1));
}

QWidget* SweepTuneWindow::buildPhone() {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setSpacing(4);
    auto* running = text("", 13, false, true);
    running->setObjectName("phoneRunning");
    auto* on = text("", 11, true);
    col->addWidget(running);
    col->addWidget(on);
    // Who plays and who only controls, in the window's note box.
    auto* who = new ui::NoteBox(localized("The phone only controls it. It makes no sound and uses no microphone."));
    who->setObjectName("phoneNote");
    auto* plays = text("The computer plays the tone.", 12, false, true);
    plays->setObjectName("phonePlays");
    who->addAbove(plays);
    col->addWidget(who);
    auto* before = new QWidget;
    auto* beforeCol = new QVBoxLayout(before);
    beforeCol->setContentsMargins(0, 0, 0, 0);
    beforeCol->addWidget(text("Confirm the output and level to let it play the test tone. This computer keeps the tone going only "
                              "while this window is open and the phone stays connected.",
                              11, true));
    DetentSlider* slider = nullptr;
    IconButton *quieter = nullptr, *louder = nullptr;
    beforeCol->addWidget(levelRow(&slider, &quieter, &louder, true));
    auto* confirmFor = button("", true, "confirmFor");
    confirmFor->onActivate = [this] { flow_->ask(Asking{Asking::Case::confirmLevel, std::nullopt}); };
    beforeCol->addWidget(confirmFor, 0, Qt::AlignLeft);
    col->addWidget(before);
    auto* after = new QWidget;
    auto* afterCol = new QVBoxLayout(after);
    afterCol->setContentsMargins(0, 0, 0, 0);
    auto* approved = text("", 13);
    approved->setObjectName("approvedLevel");
    afterCol->addWidget(approved);
    afterCol->addWidget(text("Keep this computer open and the phone connected. To raise the level, stop the tone and confirm again.", 11, true));
    auto* absent = text("", 11, true);
    afterCol->addWidget(absent);
    auto* again = button("Confirm again", false, "confirmAgain");
    again->onActivate = [this] { flow_->ask(Asking{Asking::Case::confirmLevel, std::nullopt}); };
    afterCol->addWidget(again, 0, Qt::AlignLeft);
    col->addWidget(after);
    auto* summary = text("", 11, true);
    summary->setObjectName("fixSummary");
    col->addWidget(summary);
    auto* stop = new ActionButton(ActionButton::Kind::control, say("Stop the tone"), 40);
    stop->setObjectName("stopTheTone");
    stop->onActivate = [this] {
        session_.begin();
        session_.takeBack(true);
        run([](SweepTuneSession& s) -> Task<void> { (void)co_await s.stopTone(); }(session_));
    };
    auto* end = link("End session", "endSession");
    end->onActivate = [this] {
        run([](SweepTuneWindow* self) -> Task<void> {
            co_await self->flow_->cancel();
            self->dismiss();
        }(this));
    };
    auto* row = new QHBoxLayout;
    row->addWidget(stop, 1);
    row->addWidget(end);
    col->addLayout(row);
    auto* message = text("", 11, true);
    col->addWidget(message);
    updates_.push_back([=, this] {
        const auto& s = session_.state();
        const std::string phone = s && s->owner ? s->owner->name : localized("A phone");
        running->setText(qs(SweepTuneCopy::phoneRunning(phone)));
        on->setText(qs(SweepTuneCopy::phoneOn(s && s->outputName ? *s->outputName : localized("this output"))));
        const bool approvedYet = s && s->approvedDb;
        before->setVisible(!approvedYet);
        after->setVisible(approvedYet);
        confirmFor->setText(qs(SweepTuneCopy::confirmFor(phone)));
        confirmFor->setEnabled(!session_.working());
        again->setEnabled(!session_.working());
        again->setVisible(!(s && s->tone));
        if (approvedYet)
            approved->setText(say("Level you approved") + "  " +
                              qs(SweepTuneCopy::dbfsValue(SweepTuneCopy::dbfs(*s->approvedDb, s->kind))));
        absent->setVisible(s && s->owner && !s->owner->present);
        if (s && s->owner) absent->setText(qs(SweepTuneCopy::notConnected(s->owner->name)));
        std::string fixes;
        if (s && s->draft)
            for (const auto& bell : s->draft->bells)
                fixes += (fixes.empty() ? "" : ", ") + SweepTuneCopy::fixTitle(bell) + " " + Format::db(bell.gain, true, QLocale());
        summary->setText(fixes.empty() ? say("No fixes yet.") : qs(fixes));
        const auto said = flow_->message();
        message->setVisible(said.has_value());
        message->setText(qs(said.value_or("")));
    });
    auto* caption = text("Sweep Tune", 11, true);
    return page(body, foot({caption}, 1));
}

QWidget* SweepTuneWindow::buildBlocked() {
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->addWidget(text("Sweep Tune", 17, false, true));
    auto* note = text("", 13, true);
    note->setObjectName("blockedNote");
    col->addWidget(note);
    auto* close = button("Close", false, "blockedClose");
    close->onActivate = [this] { dismiss(); };
    updates_.push_back([=, this] {
        note->setVisible(session_.note().has_value());
        note->setText(qs(session_.note().value_or("")));
    });
    return page(body, foot({close}, 0));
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
        run([](SweepTuneSession& session) -> Task<void> { co_await session.revoke(true); }(session_));
    }
    lastOutput_ = uid;
    int index = 0;
    switch (session_.screen()) {
    case SweepTuneSession::Screen::updatePage: index = 5; break;
    case SweepTuneSession::Screen::phonePage: index = 4; break;
    default: index = static_cast<int>(flow_->step()) - 1; break;
    }
    steps_->show(index);
    report();
    const auto focus = focus_.before();
    for (auto& update : updates_) update();
    focus_.after(focus);
    // The height the content asks for at the window's width, up to the screen's free
    // height. (adjustSize caps a window at two thirds of the screen: on 800 rows the level
    // step with its question is within a line of that, and a message under the buttons
    // would squeeze the limit's note to nothing.)
    ensurePolished();
    int needed = heightForWidth(width());
    if (needed < 0) needed = sizeHint().height();
    if (const QScreen* on = screen()) needed = std::min(needed, on->availableGeometry().height());
    resize(width(), needed);
}

}  // namespace korvel::app
