#include "app/ui/panel/content_view.h"
#include "app/ui/kit/text/say.h"
#include "app/ui/panel/context_eq_views.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/client/app_message.h"
#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/hairline.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/icons/severity_label.h"
#include "app/ui/kit/motion/reveal.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/ui/kit/theme/theme.h"
#include "app/ui/windowing/window_composition.h"
#include "app/ui/panel/app_volumes.h"
#include "app/ui/panel/back_header.h"
#include "app/ui/panel/editor_pinned.h"
#include "app/ui/panel/plugins_row.h"
#include "app/ui/panel/glyph_button.h"
#include "app/ui/panel/headphone_picker.h"
#include "app/ui/panel/panel_column.h"
#include "app/ui/panel/panel_layout.h"
#include "app/ui/panel/panel_heights.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/panel_footer.h"
#include "app/ui/panel/panel_header.h"
#include "app/ui/panel/sound_card_view.h"
#include "app/ui/panel/sound_drawer.h"
#include "app/ui/panel/tweak_part.h"
#include "app/ui/panel/volume_row.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {

namespace {

// A small turning arc: the daemon is still being reached.
class Spinner final : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ui::Theme::inkSecondary.color(ui::Appearances::of(this)), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
    }
};

// A picture of the page going out, drawn at an opacity and moved up by an offset.
class LeavingPicture final : public QWidget {
public:
    LeavingPicture(QPixmap picture, QWidget* parent) : QWidget(parent), picture_(std::move(picture)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(double opacity, double offset) {
        opacity_ = opacity;
        offset_ = offset;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.drawPixmap(QPointF(0, -offset_), picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 1, offset_ = 0;
};

// Brings every layout under `root` up to date now, the innermost first: each one that
// changed tells the one holding it, which is then laid out with its new measure. Qt does
// this itself only in a shown window, one level per turn of the event loop; in a window
// never shown a layout keeps what it measured of a row before the row's own parts changed
// (a sound card as tall as its "Try again" button long after the button gave way to the
// switch).
void activateLayouts(QWidget* root) {
    for (QObject* child : root->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) activateLayouts(w);
    if (QLayout* l = root->layout()) l->activate();
}

// A row's height as the column's layout gives it, whether it shows or not.
int rowHeight(const QWidget* w) {
    const int asked = w->hasHeightForWidth() ? (w->layout() ? w->layout()->totalHeightForWidth(PanelModel::width)
                                                            : w->heightForWidth(PanelModel::width))
                                             : w->sizeHint().expandedTo(w->minimumSizeHint()).height();
    return std::clamp(asked, w->minimumHeight(), w->maximumHeight());
}

QWidget* inset(QWidget* child, QWidget* parent, int left, int top, int right, int bottom) {
    auto* box = new QWidget(parent);
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(left, top, right, bottom);
    l->addWidget(child, 1);
    return box;
}

// Warnings and errors carry their glyph; the text stays in the text ink and wraps.
ui::SeverityLabel* warningLine(ui::Severity severity, QWidget* parent) {
    auto* line = new ui::SeverityLabel({}, severity, ui::Theme::ink, parent);
    line->setFont(ui::Theme::font(ui::Theme::TextSize::caption));
    line->setLines(0);
    return line;
}

}  // namespace

ContentView::ContentView(const PanelSource& source, PanelModel& model, Executor& main, Actions actions, QWidget* parent)
    : QWidget(parent), source_(source), model_(model), main_(main) {
    setFixedWidth(PanelModel::width);
    ui::PopUpListHost::install(this);
    // The whole face scrolls only when its column is taller than the window may be (the
    // page area cannot give up enough of its height): then nothing is out of reach.
    auto* face = new QVBoxLayout(this);
    face->setContentsMargins(0, 0, 0, 0);
    face->setSpacing(0);
    face->setSizeConstraint(QLayout::SetNoConstraint);
    outer_ = new ui::PanelScroll(Qt::Vertical, true, PanelModel::width, true, this);
    column_ = new QWidget;
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    header_ = new Header(source, main, this);
    column->addWidget(header_);
    addNoteRows(*column);

    // The editor's pinned block (the preset bar, the graph and its lines) and the plugins
    // row, a part of its own under it, lead the three editing pages and stay in view
    // above the page area, which scrolls inside itself.
    pinned_ = new EditorPinned(source, model, main, this);
    column->addWidget(pinned_);
    pluginsRow_ = new PluginsRow(source, model, main, this);
    column->addWidget(pluginsRow_);
    column->addWidget(pageArea(actions));
    addBottomStack(*column, actions);
    outer_->setContent(column_);
    face->addWidget(outer_);
    // A row of the column that comes, goes or changes its height gives the face its new height.
    column_->installEventFilter(this);

    app::bind(*this, main, [this] { follow(); });
    // A new room is all the layout needs to know at once: the window fits right after.
    app::bind(*this, model.windowHeight, [this] { layoutNow(); });
    // The panel glides to the height a store change gives it; other changes of size
    // (a card opening, a page moving) take theirs their own way.
    app::bind(*this, main, [this, last = std::make_shared<std::optional<PanelHeights>>()] {
        PanelHeights now = PanelHeights::of(source_);
        if (*last && **last != now) model_.heightsMoved();
        *last = std::move(now);
    });
}

void ContentView::addNoteRows(QVBoxLayout& column) {
    // The note rows above every page, while the auto-preset plugin runs: what plays now
    // with its assign menu, the note about its choices, and the preset it put in place.
    if (source_.context.live()) {
        nowPlaying_ = new ContextEQNowPlaying(source_.context, main_, this);
        nowPlayingRow_ = inset(nowPlaying_, this, 16, 0, 16, 8);
        column.addWidget(nowPlayingRow_);
    }
    contextNote_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, this);
    contextNote_->setCut(InkText::Cut::wrap);
    contextNoteRow_ = inset(contextNote_, this, 16, 0, 16, 8);
    column.addWidget(contextNoteRow_);
    if (source_.context.live()) {
        contextLabel_ = new ContextEQLabel(source_.context, main_, this);
        contextLabelRow_ = inset(contextLabel_, this, 16, 0, 16, 8);
        column.addWidget(contextLabelRow_);
    }
}

QWidget* ContentView::pageArea(const Actions& actions) {
    // The page area: nothing more on the first page, the tweak page's controls, the sound
    // page's drawer, or what shows while there is no preset to edit.
    pageScroll_ = new ui::PanelScroll(Qt::Vertical, true, PanelModel::width, true, this);
    pages_ = new QWidget;
    auto* stack = new QVBoxLayout(pages_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    tweak_ = new TweakPart(source_, model_, main_, pages_);
    stack->addWidget(tweak_);
    stack->addWidget(soundPage());
    stack->addWidget(waitingPage());
    stack->addWidget(notRunningPage(actions));
    pageScroll_->setContent(pages_);
    // A page that grows or shrinks (a sound card opening, say) gives the page area its new height.
    pages_->installEventFilter(this);
    return pageScroll_;
}

QWidget* ContentView::soundPage() {
    soundPage_ = new QWidget(pages_);
    auto* sound = new QVBoxLayout(soundPage_);
    sound->setContentsMargins(0, 0, 0, 0);
    sound->setSpacing(0);
    drawer_ = new SoundDrawer(source_, main_, model_.openPlugin, soundPage_);
    // Two closed cards, never shown: the least of the sound page that must fit for it to
    // scroll inside itself.
    for (int i = 0; i < 2; ++i) {
        auto* copy = SoundCardView::compactCopy(SoundCard::tone, source_.cards, main_, this);
        copy->hide();
        copy->setAttribute(Qt::WA_DontShowOnScreen);
        measuring_.push_back(copy);
    }
    sound->addWidget(drawer_);
    return soundPage_;
}

QWidget* ContentView::waitingPage() {
    waiting_ = new QWidget(pages_);
    waiting_->setMinimumHeight(300);
    auto* waiting = new QVBoxLayout(waiting_);
    waiting->addStretch(1);
    waiting->addWidget(new Spinner(waiting_), 0, Qt::AlignHCenter);
    waitingText_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, waiting_);
    waitingText_->setAlignment(Qt::AlignCenter);
    waiting->addWidget(waitingText_);
    waiting->addStretch(1);
    return waiting_;
}

QWidget* ContentView::notRunningPage(const Actions& actions) {
    notRunning_ = new QWidget(pages_);
    // At least 300 high; taller when its sentence needs more room.
    notRunning_->setMinimumHeight(300);
    auto* down = new QVBoxLayout(notRunning_);
    down->setContentsMargins(24, 0, 24, 0);
    down->setSpacing(8);
    down->addStretch(1);
    auto* notRunningSymbol = new GlyphButton(ui::Icon::notRunning, 28, 24, notRunning_);
    notRunningSymbol->setInk(ui::Theme::inkSecondary);
    notRunningSymbol->setFocusPolicy(Qt::NoFocus);
    notRunningSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    notRunningTitle_ = new InkText({}, ui::Theme::TextSize::title, ui::Theme::ink, QFont::DemiBold, notRunning_);
    notRunningTitle_->setAlignment(Qt::AlignCenter);
    notRunningText_ = new InkText({}, ui::Theme::TextSize::small, ui::Theme::inkSecondary, QFont::Normal, notRunning_);
    notRunningText_->setCut(InkText::Cut::wrap);
    notRunningText_->setAlignment(Qt::AlignHCenter);
    auto* exporting = new ui::ActionButton(ui::ActionButton::Kind::control, say("Export Diagnostics…"), 24, false, notRunning_);
    exporting->onActivate = actions.exportDiagnostics;
    down->addWidget(notRunningSymbol, 0, Qt::AlignHCenter);
    down->addWidget(notRunningTitle_);
    down->addWidget(notRunningText_);
    down->addWidget(exporting, 0, Qt::AlignHCenter);
    down->addStretch(1);
    return notRunning_;
}

void ContentView::addBottomStack(QVBoxLayout& column, const Actions& actions) {
    soundDivider_ = new ui::Hairline(Qt::Horizontal, this);
    column.addWidget(soundDivider_);
    volumeHolder_ = new VolumeRow(source_, main_, this);
    column.addWidget(volumeHolder_);
    appsHolder_ = new AppsSection(source_, model_, main_, this);
    column.addWidget(appsHolder_);
    column.addWidget(buildBanner());
    blockedLine_ = warningLine(ui::Severity::warning, this);
    blockedRow_ = inset(blockedLine_, this, 16, 0, 16, 10);
    column.addWidget(blockedRow_);
    column.addWidget(buildMismatch());
    restart_ = new RestartBanner(source_, main_, this);
    column.addWidget(restart_);
    column.addWidget(new ui::Hairline(Qt::Horizontal, this));
    footer_ = new Footer(model_, actions.quit, this);
    column.addWidget(footer_);
}

QWidget* ContentView::buildBanner() {
    bannerRow_ = new QWidget(this);
    auto* banner = new QVBoxLayout(bannerRow_);
    banner->setContentsMargins(16, 0, 16, 10);
    banner->setSpacing(0);
    errorLine_ = warningLine(ui::Severity::error, bannerRow_);
    banner->addWidget(errorLine_);
    noticeLine_ = new QWidget(bannerRow_);
    auto* notice = new QHBoxLayout(noticeLine_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(static_cast<int>(ui::SeverityLabel::gap));
    auto* noticeSymbol = new GlyphButton(ui::Icon::plugins, ui::SeverityLabel::glyph, 12, noticeLine_);
    noticeSymbol->setInk(ui::Theme::inkSecondary);
    noticeSymbol->setFocusPolicy(Qt::NoFocus);
    noticeSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    noticeText_ = new InkText({}, ui::Theme::TextSize::caption, ui::Theme::inkSecondary, QFont::Normal, noticeLine_);
    noticeText_->setCut(InkText::Cut::wrap);
    notice->addWidget(noticeSymbol, 0, Qt::AlignTop);
    notice->addWidget(noticeText_, 1);
    banner->addWidget(noticeLine_);
    return bannerRow_;
}

QWidget* ContentView::buildMismatch() {
    mismatchRow_ = new QWidget(this);
    auto* mismatch = new QHBoxLayout(mismatchRow_);
    mismatch->setContentsMargins(16, 0, 16, 10);
    mismatchLine_ = warningLine(ui::Severity::warning, mismatchRow_);
    auto* relaunch = new ui::ActionButton(ui::ActionButton::Kind::control, say("Restart korvel"), 22, false, mismatchRow_);
    relaunch->setToolTip(say("Quits and reopens korvel"));
    relaunch->onActivate = [engine = source_.engine] {
        if (engine.live()) engine->relaunch();
    };
    mismatch->addWidget(mismatchLine_, 1);
    mismatch->addWidget(relaunch);
    return mismatchRow_;
}

void ContentView::follow() {
    const PanelSource& s = source_;
    PanelLink link = s.engine.live() ? s.engine->link() : PanelLink{};
    bool connected = link.state == PanelLink::State::connected;
    bool browsing = s.windows.live() && s.windows->browsingHeadphones();
    bool draft = s.windows.live() && s.windows->hasDraft();
    PanelState state = model_.state.get();
    auto blocked = s.engine.live() ? s.engine->daemonBlocked() : std::nullopt;
    const QString page = pageFor(link, browsing, draft, state, blocked);
    pinned_->setPage(state);
    auto plugins = s.sound.plugins.live() ? s.sound.plugins->shownPlugins() : std::nullopt;
    showPage(page, page != page_ && !page_.isEmpty() && model_.live.peek());

    auto apps = s.apps.live() ? s.apps->appVolumes() : std::nullopt;
    bool volumeShown = s.volume.live() && s.volume->volumeRowShown();
    bool appsShown = !browsing && apps && (!s.sound.plugins.live() || s.sound.plugins->enabled("app-volume"));
    volumeWanted_ = connected && volumeShown;
    appsWanted_ = connected && appsShown;
    dividerWanted_ = connected && (volumeShown || apps);
    // Until the layout has measured the new content, the bottom stack keeps the room
    // the last one gave it; off the tweak and sound pages it always has it.
    showBottom((page != "tweak" && page != "sound") || !plan_ || plan_->bottom);

    showBanners(connected, blocked);
    const bool contextRuns = plugins && plugins->contextEQ && (!s.sound.plugins.live() || s.sound.plugins->enabled("context-eq"));
    auto note = contextRuns && s.context.live() ? s.context->contextAssignmentNote() : std::nullopt;
    contextNote_->setText(QString::fromStdString(note ? note->text : std::string()));
    contextNoteRow_->setVisible(note.has_value());
    if (nowPlayingRow_) nowPlayingRow_->setVisible(connected && s.context.live() && s.context->contextEQAvailable());
    if (contextLabelRow_) contextLabelRow_->setVisible(s.context.live() && s.context->overlay().has_value());
    // The live spectrum feeds the level line from the panel's first frame until it
    // closes or the daemon goes.
    if (connected && model_.live.get()) {
        if (!spectrum_ && s.sound.levels.live()) spectrum_ = s.sound.levels->watchSpectrum();
    } else {
        spectrum_.reset();
    }
    requestLayout();
}

QString ContentView::pageFor(const PanelLink& link, bool browsing, bool draft, PanelState state,
                             const std::optional<AppMessage>& blocked) {
    if (link.state == PanelLink::State::unreachable) {
        notRunningTitle_->setText(say(blocked ? "korvel is waiting to start" : "korvel isn't running"));
        notRunningText_->setText(QString::fromStdString(
            blocked ? blocked->text : AppMessage::make(AppText::engineNotAnswering, {link.failure}).text));
        return "not running";
    }
    if (link.state == PanelLink::State::connecting) {
        waitingText_->setText(say("Connecting to korvel's sound engine…"));
        return "connecting";
    }
    if (browsing) return "headphones";
    if (!draft) {
        waitingText_->setText(QString());
        return "waiting";
    }
    return state == PanelState::sound ? "sound" : state == PanelState::tweak ? "tweak" : "glance";
}

void ContentView::showBanners(bool connected, const std::optional<AppMessage>& blocked) {
    const PanelSource& s = source_;
    auto error = s.engine.live() ? s.engine->lastError() : std::nullopt;
    auto notice = s.engine.live() ? s.engine->notice() : std::nullopt;
    // One slot: an error hides the notice until it is cleared.
    ui::reveal(bannerRow_, error || notice);
    errorLine_->setText(QString::fromStdString(error ? error->text : std::string()));
    errorLine_->setVisible(error.has_value());
    noticeText_->setText(QString::fromStdString(!error && notice ? notice->text : std::string()));
    noticeLine_->setVisible(!error && notice);
    ui::reveal(blockedRow_, blocked && connected);
    blockedLine_->setText(QString::fromStdString(blocked ? blocked->text : std::string()));
    auto mismatch = s.engine.live() ? s.engine->buildMismatch() : std::nullopt;
    ui::reveal(mismatchRow_, mismatch.has_value());
    mismatchLine_->setText(QString::fromStdString(mismatch ? mismatch->text : std::string()));
    ui::reveal(restart_, s.engine.live() && !s.engine->restartNeeded().empty());
}

void ContentView::showPage(const QString& page, bool animate) {
    // The page going out is drawn over the incoming one while it fades out; leaving the
    // tweak page it also moves up by a row.
    if (page != page_ && animate && pageScroll_->isVisible()) {
        delete leavingPage_;
        const QRect shown(pageScroll_->mapTo(column_, QPoint(0, 0)), pageScroll_->size());
        auto* picture = new LeavingPicture(pageScroll_->grab(), column_);
        picture->setGeometry(shown);
        picture->show();
        picture->raise();
        leavingPage_ = picture;
        leavingTweak_ = page_ == "tweak";
        leave_.jump(0);
        const ui::Motion out = ui::underReduceMotion(ui::Transition::fadeThrough().out, model_.reduceMotion(), true);
        leave_.animate(1, out, &ui::FrameSource::of(this), [this] {
            if (!leavingPage_) return;
            const double gone = leave_.value();
            if (gone >= 1) {
                leavingPage_->deleteLater();
                leavingPage_ = nullptr;
                return;
            }
            static_cast<LeavingPicture*>(leavingPage_)
                ->set(1 - gone, leavingTweak_ ? ui::ListRow::rowHeight * gone : 0);
        });
        if (!leave_.moving()) {
            delete leavingPage_;
            leavingPage_ = nullptr;
        }
    }
    // The pinned block shows on the three editing pages, the plugins row (the sound
    // page's back header there) on all but the tweak page: it fades out when the tweak
    // page comes and fades in once that page has gone, and changes between its two faces
    // by crossfading.
    const bool editing = page == "glance" || page == "tweak" || page == "sound";
    pinned_->setVisible(editing);
    const ui::Transition still{ui::Motion::snap, ui::Motion::snap, 0};
    const bool rowShown = editing && page != "tweak";
    pluginsRow_->setPage(model_.state.peek(), animate && pluginsRow_->isVisible());
    ui::reveal(pluginsRow_, rowShown, animate ? ui::Transition::fadeThrough() : still);
    tweak_->setVisible(page == "tweak");
    soundPage_->setVisible(page == "sound");
    waiting_->setVisible(page == "connecting" || page == "waiting");
    // The headphone page is made afresh each time it is shown, and goes with its state.
    if (page == "headphones" && !picker_ && source_.headphones) {
        picker_ = new HeadphonePicker(*source_.headphones, main_, pages_);
        static_cast<QVBoxLayout*>(pages_->layout())->addWidget(picker_);
        picker_->show();
    } else if (page != "headphones" && picker_) {
        picker_->hide();
        picker_->deleteLater();
        picker_ = nullptr;
    }
    notRunning_->setVisible(page == "not running");
    if (page == page_) return;
    page_ = page;
    // The incoming page fades in (after the outgoing one's moment), on the window's frames.
    auto* effect = new QGraphicsOpacityEffect(pages_);
    pages_->setGraphicsEffect(effect);
    ui::Transition fade = ui::Transition::fadeThrough();
    ui::Motion in = animate ? ui::underReduceMotion(fade.in, model_.reduceMotion(), true) : ui::Motion::snap;
    fade_.jump(0);
    effect->setOpacity(0);
    fade_.animate(1, in, &ui::FrameSource::of(this), [this] {
        auto* shown = qobject_cast<QGraphicsOpacityEffect*>(pages_->graphicsEffect());
        if (!shown) return;
        double now = fade_.value();
        if (now >= 1)
            pages_->setGraphicsEffect(nullptr);
        else
            shown->setOpacity(now);
    });
    if (!fade_.moving()) pages_->setGraphicsEffect(nullptr);
}

QWidget& ContentView::pageArea() const { return *pageScroll_; }

PluginsRow* ContentView::pluginsRow() const { return pluginsRow_->isHidden() ? nullptr : pluginsRow_; }

VolumeRow* ContentView::volumeRow() const { return static_cast<VolumeRow*>(volumeHolder_); }
AppsSection* ContentView::apps() const { return static_cast<AppsSection*>(appsHolder_); }

std::optional<ContentView::Leaving> ContentView::leaving() const {
    if (!leavingPage_) return std::nullopt;
    const double gone = leave_.value();
    return Leaving{1 - gone, leavingTweak_ ? ui::ListRow::rowHeight * gone : 0};
}

QString ContentView::contextNote() const { return contextNoteRow_->isHidden() ? QString() : contextNote_->text(); }

bool ContentView::bannerIsError() const { return !bannerRow_->isHidden() && !errorLine_->isHidden(); }

QString ContentView::banner() const {
    if (bannerRow_->isHidden()) return {};
    return errorLine_->isHidden() ? noticeText_->text() : errorLine_->text();
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    clipToFace();
}

void ContentView::clipToFace() {
    // The face's rounded corners and its edge line are the window's, drawn under this
    // view: the rows scrolling with the whole face pass inside them, not over them (a row
    // at the face's foot would square its corners off and hide its edge). A face that does
    // not scroll keeps its rows clear of the corners by itself.
    if (!outer_) return;
    if (!outer_->scrolls()) {
        if (!outer_->mask().isEmpty()) outer_->clearMask();
        return;
    }
    const double radius = ui::Theme::Radius::panel;
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius - 1, radius - 1);  // the scroll fills the view
    const QRegion kept = ui::WindowComposition::pixelsOf(inside);
    if (outer_->mask() != kept) outer_->setMask(kept);
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    // A row or a page that grew or shrank (a sound card opening, the inspector coming).
    if ((watched == pages_ || watched == column_) && event->type() == QEvent::LayoutRequest) requestLayout();
    return QWidget::eventFilter(watched, event);
}

void ContentView::requestLayout() {
    if (std::exchange(layoutPosted_, true)) return;
    QMetaObject::invokeMethod(this, [this] {
        layoutPosted_ = false;
        layoutNow();
    }, Qt::QueuedConnection);
}

void ContentView::showBottom(bool room) {
    soundDivider_->setVisible(dividerWanted_ && room);
    ui::reveal(volumeHolder_, volumeWanted_ && room);
    appsHolder_->setVisible(appsWanted_ && room);
}

void ContentView::layoutNow() {
    if (std::exchange(laying_, true)) return;
    PanelLayout::Content content = measure();
    const PanelLayout::Plan plan = PanelLayout::plan(content);
    apply(content, plan);
    laidOut_ = std::move(content);
    plan_ = plan;
    laying_ = false;
}

bool ContentView::layoutSettled() { return !layoutPosted_ && laidOut_ && measure() == *laidOut_; }

PanelLayout::Content ContentView::measure() {
    // Qt lays a widget's rows out one level at a time, on later turns of the event loop,
    // and a hidden window's not at all: a row read before its parts had their turn gives
    // the height it had. Every level is brought up to date first, the innermost first.
    activateLayouts(column_);
    PanelLayout::Content content;
    content.room = model_.windowHeight.peek();
    content.tweak = page_ == "tweak";
    // The shown page's own height, and a page's own least height (the waiting and
    // not-running screens' 300).
    for (QWidget* page : std::initializer_list<QWidget*>{tweak_, soundPage_, waiting_, notRunning_, picker_}) {
        if (!page || page->isHidden()) continue;
        QLayout* l = page->layout();
        const int own = page->hasHeightForWidth() || (l && l->hasHeightForWidth()) ? l->totalHeightForWidth(PanelModel::width)
                                                                                   : page->sizeHint().height();
        content.page += std::max(own, page->minimumHeight());
    }
    // Every row as it asks for room, shown or not: what the store wants of the bottom
    // stack is measured whether the last layout gave it room or not.
    QLayout* column = column_->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget* w = column->itemAt(i)->widget();
        if (!w || w == pageScroll_ || w == soundDivider_ || w == volumeHolder_ || w == appsHolder_ || w->isHidden()) continue;
        content.fixed += rowHeight(w);
    }
    if (volumeWanted_) content.volume = rowHeight(volumeHolder_);
    if (dividerWanted_) content.divider = rowHeight(soundDivider_);
    if (AppsSection* section = apps(); section && appsWanted_) {
        const auto rows = section->rows();
        content.apps = PanelLayout::Apps{rowHeight(section) - section->shownListHeight(), section->wholeListHeight(),
                                         rows.empty() ? 0 : rows.front()->sizeHint().height()};
    }
    // On the sound page the measure of two closed cards must fit beside the rest before
    // the page area scrolls inside itself (otherwise the whole face scrolls).
    if (page_ == "sound")
        for (SoundCardView* copy : measuring_) {
            activateLayouts(copy);
            QLayout* l = copy->layout();
            content.rows.push_back((l->hasHeightForWidth() ? l->totalHeightForWidth(PanelModel::width - 32)
                                                           : copy->sizeHint().height()) + 2);
        }
    return content;
}

void ContentView::apply(const PanelLayout::Content& content, const PanelLayout::Plan& plan) {
    showBottom(plan.bottom);
    if (AppsSection* section = apps()) section->limitList(plan.listRoom);
    if (pages_->minimumHeight() != content.page || pages_->maximumHeight() != content.page) pages_->setFixedHeight(content.page);
    if (pageScroll_->minimumHeight() != plan.pageArea || pageScroll_->maximumHeight() != plan.pageArea)
        pageScroll_->setFixedHeight(plan.pageArea);
    // The column's own sum of what it now holds: what the window shows, and what scrolls
    // with the whole face when the room cannot hold it (a room not yet known holds all).
    activateLayouts(column_);
    QLayout* column = column_->layout();
    const int whole =
        column->hasHeightForWidth() ? column->totalHeightForWidth(PanelModel::width) : column->totalSizeHint().height();
    if (column_->minimumHeight() != whole || column_->maximumHeight() != whole) column_->setFixedHeight(whole);
    outer_->setScrolls(PanelColumn::wholeScrolls(content.room, whole));
    clipToFace();
    if (whole != reported_) {
        // The window follows the face's height, hidden or not.
        reported_ = whole;
        updateGeometry();
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
}

QSize ContentView::sizeHint() const { return QSize(PanelModel::width, heightForWidth(PanelModel::width)); }

int ContentView::heightForWidth(int) const {
    // The face is as tall as its column was laid out; asked before the layout's first
    // pass (or while one waits), the pass runs now.
    if (!laidOut_ || layoutPosted_) const_cast<ContentView*>(this)->layoutNow();
    return column_->minimumHeight();
}

}  // namespace korvel::app
