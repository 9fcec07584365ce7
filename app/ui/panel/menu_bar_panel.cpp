#include "app/ui/panel/menu_bar_panel.h"

#include <cmath>
#include <utility>

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/ui/help/screen_watch.h"
#include "app/ui/kit/popup/popup_list_host.h"
#include "app/ui/kit/theme/appearance.h"
#include "app/usage/analytics.h"
#include "app/support/log.h"
#include "platform/trace/signposts.h"

namespace korvel::app {

using namespace std::chrono_literals;
using platform::trace::Signpost;
using platform::trace::signpost;

PanelWindow::PanelWindow() {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle("korvel");
    setFixedSize(kContentWidth + 2 * kShadowRoom, kEmptyHeight + kBottomRoom);
    height_.jump(height());
    // Undo and Redo on any page; a text field with the focus takes the keys first for
    // its own undo.
    undoAction_ = new QAction(QStringLiteral("Undo"), this);
    undoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    redoAction_ = new QAction(QStringLiteral("Redo"), this);
    redoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    for (QAction* action : {undoAction_, redoAction_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        action->setEnabled(false);
        addAction(action);
    }
    QObject::connect(undoAction_, &QAction::triggered, this, [this] {
        validate();
        if (undoAction_->isEnabled() && undo) undo();
    });
    QObject::connect(redoAction_, &QAction::triggered, this, [this] {
        validate();
        if (redoAction_->isEnabled() && redo) redo();
    });
}

void PanelWindow::validate() {
    undoAction_->setEnabled(undo && canUndo && canUndo());
    redoAction_->setEnabled(redo && canRedo && canRedo());
}

void PanelWindow::setContent(QWidget* content) {
    delete content_;
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    content_->installEventFilter(this);
    content_->setGeometry(face());
    content_->show();
}

void PanelWindow::glideNext(const ui::Motion& motion) { glide_ = motion; }

int PanelWindow::targetHeight() const { return static_cast<int>(std::lround(height_.target())) - kBottomRoom; }

void PanelWindow::applyHeight() {
    // The shadow's room below the face gives way at the foot of the screen: the face may
    // reach down to it, the window never past it.
    int tall = static_cast<int>(std::lround(height_.value()));
    if (most_) tall = std::min(tall, std::max(*most_, 1));
    if (height() != tall) {
        setFixedSize(kContentWidth + 2 * kShadowRoom, tall);
        // Fixed at this size already, a window the X server's answer moved off it takes
        // it back only when asked outright.
        resize(kContentWidth + 2 * kShadowRoom, tall);
    }
    // The content has its new height at once; the window shows it as it glides.
    if (content_) content_->setGeometry(QRect(kShadowRoom, 0, kContentWidth, targetHeight()));
    // A fit that keeps the face where it was (a layout settling) draws nothing again; a
    // resized window is drawn anew by itself.
    if (faceDrawn_ == face()) return;
    faceDrawn_ = face();
    applyShape();
    update();
}

QPainterPath PanelWindow::facePath() const {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(face()).adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius, kCornerRadius);
    return frame;
}

void PanelWindow::compose(const ui::WindowComposition& composition) {
    if (composition == composition_) return;
    composition_ = composition;
    faceShaped_.reset();
    applyShape();
    update();
}

void PanelWindow::applyShape() {
    if (faceShaped_ == face()) return;
    faceShaped_ = face();
    const QRegion pixels = ui::WindowComposition::pixelsOf(facePath());
    composition_.shape(*this, pixels);
    // Where the margin shows, it carries the face's own soft shadow: a compositor's shadow
    // round the whole window would be a second, rectangular one.
    ui::WindowComposition::ownShadow(*this, composition_.translucent ? face() : QRect());
    const QRegion blur = composition_.translucent && composition_.blurs ? pixels : QRegion();
    if (blur == blurAsked_) return;
    blurAsked_ = blur;
    ui::WindowComposition::blurBehind(*this, blur);
}

QRect PanelWindow::face() const {
    const int tall = static_cast<int>(std::lround(height_.value())) - kBottomRoom;
    return QRect(kShadowRoom, 0, kContentWidth, std::clamp(tall, 0, height()));
}

bool PanelWindow::eventFilter(QObject* watched, QEvent* event) {
    // The content asks for another size: the window follows it.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) fit(most_);
    return QWidget::eventFilter(watched, event);
}

void PanelWindow::fit(std::optional<int> most) {
    most_ = most;
    int tall = kEmptyHeight;
    if (content_) {
        content_->ensurePolished();
        if (QLayout* layout = content_->layout()) layout->activate();
        tall = content_->heightForWidth(kContentWidth);
        if (tall < 0) tall = content_->sizeHint().height();
    }
    if (most) tall = std::min(tall, std::max(*most, 0));
    tall = std::max(tall, 1);
    const double target = tall + kBottomRoom;
    if (target == height_.target()) {
        if (!height_.moving()) applyHeight();
        return;
    }
    if (glide_ && isVisible()) {
        const ui::Motion motion = *glide_;
        glide_.reset();
        height_.animate(target, motion, &ui::FrameSource::of(this), [this] { applyHeight(); });
    } else {
        glide_.reset();
        height_.jump(target);
    }
    applyHeight();
}

void PanelWindow::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::Appearance look = ui::Appearances::of(this);
    QRectF content = face();
    // The face is the panel's surface; where the desktop blurs behind the window, the
    // translucent material over it.
    const bool material = composition_.translucent && composition_.blurs;
    const QColor surface = (material ? ui::Theme::surfaceGlass : ui::Theme::surface).color(look);
    // A part wholly inside the face, clear of its rounded corners and its edge line (a drag
    // on the graph repaints such parts each frame), is the face's colour alone: the face is
    // opaque and covers the shadow there. It is filled so, without laying out and clipping
    // the whole panel's shadow and face.
    const double clear = kCornerRadius + 1;
    if (surface.alpha() == 255 && content.adjusted(clear, clear, -clear, -clear).contains(QRectF(event->rect()))) {
        p.fillRect(event->rect(), surface);
        onPainted();
        return;
    }
    // The shadow, the face and its edge line are drawn once into an image, whole, and
    // copied from it: a repaint of the list's box near the face's edge copies its part
    // rather than fill the antialiased shadow and face again. Drawn whole, the part is
    // the same as the window painted whole. The image is drawn anew when the window's
    // size, the face, the scale or the colours change.
    const qreal ratio = p.device()->devicePixelRatioF();
    const QColor hairline = ui::Theme::hairline.color(look);
    const Backdrop::Key key{size(), face(), ratio, composition_.translucent, surface.rgba64(), hairline.rgba64()};
    if (!backdrop_ || backdrop_->key != key) {
        QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter drawn(&image);
        drawn.setRenderHint(QPainter::Antialiasing);
        drawBackdrop(drawn, surface, hairline);
        drawn.end();
        backdrop_ = Backdrop{key, std::move(image)};
        ++backdropsDrawn_;
    }
    p.drawImage(QPointF(0, 0), backdrop_->image);
    onPainted();
}

void PanelWindow::drawBackdrop(QPainter& p, const QColor& surface, const QColor& hairline) const {
    const QRectF content = face();
    // A soft shadow below the face: a few widening, fading outlines. Where the window is
    // cut to its face it falls outside and never shows.
    for (int ring = 1; ring <= 8; ++ring) {
        QPainterPath shade;
        shade.addRoundedRect(content.adjusted(-ring, -ring + 6, ring, ring + 6), kCornerRadius + ring,
                             kCornerRadius + ring);
        p.fillPath(shade, QColor(0, 0, 0, 10 - ring));
    }
    const QPainterPath frame = facePath();
    // Cut to its face, the window shows every pixel it keeps as drawn, alpha or not: the
    // kept pixels of the rounded edge are the face's colour in full, not a blend that
    // would come out dark.
    if (!composition_.translucent) {
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : ui::WindowComposition::pixelsOf(frame)) p.fillRect(r, surface);
        p.restore();
    }
    // The face, edged with a thin separator line.
    p.fillPath(frame, surface);
    p.setPen(QPen(hairline, 0.5));
    p.drawPath(frame);
}

void PanelWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        onCancel();
    else
        QWidget::keyPressEvent(event);
}

void PanelWindow::mousePressEvent(QMouseEvent* event) {
    // The transparent room around the face is not the panel: a press there is outside.
    if (!face().contains(event->position().toPoint())) onMarginPress(static_cast<double>(event->timestamp()));
    QWidget::mousePressEvent(event);
}

bool PanelWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) onDeactivate();
    if (event->type() == QEvent::Move) onMoved();
    // The content asks for another size (its geometry changed): the window follows it.
    if (event->type() == QEvent::LayoutRequest && content_) fit(most_);
    const bool handled = QWidget::event(event);
    // The X server's answer to a height asked for while the window showed can come once it
    // is hidden and fitted to other content, and Qt takes that answer as the window's
    // size. Hidden, the window asks the server nothing more, so it takes its fitted
    // height back at once rather than keep the stale one until it opens.
    if (event->type() == QEvent::Resize && event->spontaneous() && !isVisible()) applyHeight();
    return handled;
}

std::string frameText(const QRect& r) {
    return "{{" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + "}, {" + std::to_string(r.width()) + ", " +
           std::to_string(r.height()) + "}}";
}

MenuBarPanel::MenuBarPanel(std::unique_ptr<StatusItem> item, QImage icon, std::shared_ptr<Analytics> analytics,
                           int contentWidth)
    : item_(std::move(item)), analytics_(std::move(analytics)), contentWidth_(contentWidth) {
    item_->setIcon(icon);
    item_->onPress = [this](const StatusItem::Press& press) {
        if (QMenu* shown = clicked(press)) presentMenu(*shown);
    };
    presentMenu = [](QMenu& menu) { menu.popup(QCursor::pos()); };
    // A store change that moves the panel's height glides to it (at once from the keyboard
    // or under reduced motion).
    model.heightsMoved = [this] { panel_.glideNext(model.motion()); };
    panel_.onCancel = [this] {
        if (!model.escape()) close();
    };
    panel_.onPainted = [this] {
        if (!settled_) firstFrame();
    };
    // Losing the focus is a press elsewhere on these desktops: the panel closes then while
    // it watches for one, as it does on a press on its transparent room.
    panel_.onDeactivate = [this] {
        if (outside_) close();
    };
    // Moved by the window manager or another program: put back (on X the server's own
    // word on the window's place serves as well).
    panel_.onMoved = [this] { place_.lookLater(); };
    panel_.onMarginPress = [this](double time) {
        if (outside_) close(time);
    };
    model.keepOpenChanged = [this] {
        if (!panel_.isVisible()) return;
        watchOutside(!model.keepOpen().peek());
        applyKeep();
    };
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // A changed screen (its resolution, the room panel bars leave, a screen added or
        // removed): a visible panel kept open follows its icon; a hidden one is prepared
        // again.
        screens_ = new ui::ScreenWatch(&panel_, [this](QScreen*) {
            if (!panel_.isVisible())
                warm();
            else if (model.keepOpen().peek())
                follow();
        });
        // Kept open, the panel stays in front of other programs but not of korvel's own
        // windows: it sinks below the editor or Settings when they take the keyboard.
        QObject::connect(app, &QGuiApplication::applicationStateChanged, &panel_, [this] { applyKeep(); });
        QObject::connect(app, &QGuiApplication::focusWindowChanged, &panel_, [this](QWindow* window) { otherWindowKey(window); });
    }
    iconLater = [this](std::function<void()> step) { QTimer::singleShot(20ms, &panel_, std::move(step)); };
    composing_.setInterval(1s);
    QObject::connect(&composing_, &QTimer::timeout, &panel_, [this] { recompose(); });
    warm();
}

MenuBarPanel::~MenuBarPanel() {
    if (screens_) screens_->changed = nullptr;
}

void MenuBarPanel::setContent(QWidget* content) {
    panel_.setContent(content);
    panel_.fit(model.windowHeight.peek());
}

void MenuBarPanel::measureRoom(const QRect& frame) {
    QRect area;
    if (QScreen* screen = QGuiApplication::screenAt(frame.center()))
        area = screen->availableGeometry();
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        area = primary->availableGeometry();
    // Below the window's top down to the free part's bottom: the face may take all of it.
    int room = area.bottom() + 1 - frame.top();
    if (model.windowHeight.peek() != room) model.windowHeight.set(room);
    panel_.fit(room);
}

std::optional<QRect> MenuBarPanel::placement() const { return placement(item_->iconFrame()); }

std::optional<QRect> MenuBarPanel::placement(const std::optional<QRect>& icon) const {
    if (!icon) return std::nullopt;
    QRect area;
    if (QScreen* screen = QGuiApplication::screenAt(icon->center()))
        area = screen->availableGeometry();
    else if (QScreen* primary = QGuiApplication::primaryScreen())
        area = primary->availableGeometry();
    const int w = contentWidth_ + 2 * shadowRoom;
    const int h = panel_.height();
    int x = icon->center().x() - w / 2;
    // The whole window inside the free part (a window manager keeps no window past the
    // screen's edge): the face keeps its shadow's room, 24 px, from the edges.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - w));
    int y = icon->bottom() + 1 + 4;
    if (y + h > area.bottom() + 1) y = std::max(area.top(), icon->top() - 4 - h);  // a tray at the bottom
    return QRect(x, y, w, h);
}

void MenuBarPanel::warm() {
    if (panel_.isVisible()) return;
    platform::trace::SignpostInterval warming(Signpost::warmBegin, Signpost::warmEnd);
    model.opened();
    if (auto frame = placement()) {
        measureRoom(*frame);
        panel_.move(placement()->topLeft());
    } else {
        panel_.fit(model.windowHeight.peek());
    }
    panel_.ensurePolished();
}

void MenuBarPanel::follow() {
    if (!panel_.isVisible()) return;
    const int opening = openings_;
    auto place = [this, opening](std::optional<QRect> icon, int) {
        if (!panel_.isVisible() || !model.keepOpen().peek() || openings_ != opening) return;
        auto frame = placement(icon);
        if (!frame) {
            close();  // the icon is gone: nothing to hang from
            return;
        }
        measureRoom(*frame);
        placedAt_ = placement(icon)->topLeft();  // the room may have changed the height
        if (panel_.pos() != placedAt_) panel_.move(placedAt_);
        place_.hold(placedAt_);
    };
    IconPlace::wait([this] { return item_->iconFrame(); }, 25, iconLater,
                    [this, opening] { return panel_.isVisible() && openings_ == opening; }, place);
}

void MenuBarPanel::recompose() { panel_.compose(ui::WindowComposition::of(panel_)); }

void MenuBarPanel::applyKeep() {
    // Kept open while korvel is in use, the panel is in front only while it has the
    // keyboard; otherwise (and whenever it is not kept open) it stays above other windows.
    const bool keep = model.keepOpen().peek();
    const bool inFront = !(keep && appActive() && QGuiApplication::focusWindow() != panel_.windowHandle());
    if (QWindow* window = panel_.windowHandle(); window && window->flags().testFlag(Qt::WindowStaysOnTopHint) != inFront)
        window->setFlag(Qt::WindowStaysOnTopHint, inFront);
    if (keep && inFront && panel_.isVisible()) panel_.raise();
}

bool MenuBarPanel::inFront() const {
    const QWindow* window = panel_.windowHandle();
    return !window || window->flags().testFlag(Qt::WindowStaysOnTopHint);
}

void MenuBarPanel::otherWindowKey(QWindow* window) {
    if (!window || window == panel_.windowHandle()) {
        applyKeep();
        return;
    }
    // The panel's own pop-ups leave it as it is.
    for (QWindow* up = window->transientParent(); up; up = up->transientParent())
        if (up == panel_.windowHandle()) return;
    if (!model.keepOpen().peek() || !panel_.isVisible()) return;
    applyKeep();
    window->raise();
}

void MenuBarPanel::watchOutside(bool on) {
    if (on == (outside_ != nullptr)) return;
    if (on)
        outside_ = std::make_unique<OutsidePresses>(panel_, [this](std::optional<double> time) {
            // Not from inside the monitor's own call: closing removes it.
            QTimer::singleShot(0, &panel_, [this, time] {
                if (outside_) close(time);
            });
        });
    else
        outside_.reset();
    outsideMonitors_ = outside_ ? 1 : 0;
}

void MenuBarPanel::show() {
    endPress();
    signpost(Signpost::pressToFirstFrameBegin);
    pressing_ = true;
    model.opened();
    if (auto frame = placement()) {
        measureRoom(*frame);
        placedAt_ = placement()->topLeft();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // No place for the icon (a tray that keeps it to itself): the top right corner.
        QRect area = screen->availableGeometry();
        QRect corner(std::max(area.left(), area.right() + 1 - panel_.width()), area.top(), panel_.width(), 1);
        measureRoom(corner);
        placedAt_ = corner.topLeft();
    }
    panel_.move(placedAt_);
    place_.hold(placedAt_);
    recompose();
    composing_.start();
    openedAt_ = now();
    ++openings_;
    settled_ = false;
    model.onScreen.set(true);
    panel_.show();
    // It opens in front, as the window about to take the keyboard.
    if (QWindow* window = panel_.windowHandle(); window && !window->flags().testFlag(Qt::WindowStaysOnTopHint))
        window->setFlag(Qt::WindowStaysOnTopHint, true);
    panel_.raise();
    signpost(Signpost::orderFront);
    panel_.activateWindow();
    if (!model.keepOpen().peek()) watchOutside(true);
    // The first frame after the press: the opening has reached the screen.
    firstFrames_ = ui::FrameSource::of(&panel_).subscribe([this](double) {
        firstFrame();
        return false;
    });
}

void MenuBarPanel::endPress() {
    if (!std::exchange(pressing_, false)) return;
    signpost(Signpost::pressToFirstFrameEnd);
}

void MenuBarPanel::open() {
    if (!panel_.isVisible()) show();
    appLog("korvel: panel frame " + frameText(panel_.frameGeometry()));
}

void MenuBarPanel::firstFrame() {
    endPress();
    if (settled_) return;
    settled_ = true;
    if (!panel_.isVisible()) return;
    if (analytics_) analytics_->capture(events::panelOpened());
    onOpen();
    model.live.set(true);
    if (auto once = std::exchange(onFirstFrame, nullptr)) once();
}

void MenuBarPanel::close(std::optional<double> time) {
    if (!panel_.isVisible()) return;
    ++closings_;
    closedBy_ = time;
    closedAt_ = time ? std::nullopt : std::optional<Clock::time_point>(now());
    // A list left open would still be open at the next opening: it goes with the panel,
    // and its button gets the focus back.
    if (auto* host = panel_.content() ? ui::PopUpListHost::of(panel_.content()) : nullptr)
        if (auto shown = host->lists().hide()) host->lists().returnFocus(*shown);
    // Hiding takes the focus from the panel: nothing may take that for a press outside.
    watchOutside(false);
    composing_.stop();
    place_.release();
    panel_.hide();
    firstFrames_.cancel();
    endPress();
    model.live.set(false);
    model.onScreen.set(false);
    // The hidden panel is prepared again for the next opening.
    QTimer::singleShot(0, &panel_, [this] { warm(); });
    if (!settled_) {
        settled_ = true;
        return;
    }
    std::chrono::duration<double> open = now() - openedAt_;
    if (analytics_) analytics_->capture(events::panelClosed(open.count()));
    onClose();
}

QMenu* MenuBarPanel::clicked(StatusItem::Press press) {
    if (press.kind == StatusItem::Press::Kind::secondary || press.control) {
        shownMenu_ = menu ? menu() : nullptr;
        close(press.time);
        return shownMenu_.get();
    }
    if (panel_.isVisible()) {
        close(press.time);
        return nullptr;
    }
    // The click that just closed the panel does not open it again: the same event, or
    // (losing the focus to the tray says nothing of the click) a close a moment ago.
    bool sameClick = press.time && press.time == closedBy_;
    if (closedAt_ && now() - *closedAt_ < 300ms) sameClick = true;
    if (!sameClick) show();
    return nullptr;
}

}  // namespace korvel::app
