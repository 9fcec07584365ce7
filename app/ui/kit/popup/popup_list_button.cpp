/*
 * Draws a button whose press, arrow key or activation puts a list into the nearest
 * `PopUpListHost`, and passes drags on to that list. `toggle` is the one way in: it fills a
 * `PopUpLists::Shown` with this button's id, fresh entries, its anchor and a way to take focus
 * back. No flag for an open list is kept here; `open` compares the id with the list the host
 * shows. A pointer press sets `pressing_`, which makes the matching release leave the list alone
 * in `activate`. `frameSize` and `paintContent` share the font, padding and gap helpers, so a
 * change to one must suit the other.
 */
#include "app/ui/kit/popup/popup_list_button.h"

#include <cmath>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QApplication>
#include <QTextEdit>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/popup/popup_list_host.h"

namespace korvel::app::ui {

namespace {

constexpr double kChevron = Theme::TextSize::micro;
constexpr double kBareIcon = 26;
// Ids start at 1 because the host resets its list's owner to 0 when it drops a list; an id of 0
// would look like no list at all.
std::uint64_t nextId = 1;

// Subclasses of the three editors count too, and a null widget gives false.
bool typing(QWidget* widget) {
    return qobject_cast<QLineEdit*>(widget) || qobject_cast<QTextEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget);
}

}  // namespace

PopUpListButton::PopUpListButton(QString label, std::function<QString()> title,
                                 std::function<PopUpEntries()> entries, Look look, double width, QWidget* parent)
    : Control(parent), label_(std::move(label)), title_(std::move(title)), entries_(std::move(entries)), look_(look),
      width_(width), id_(nextId++) {
    value = title_;
    setAccessibleName(label_);
}

// Leaves `title_` and `value` empty, so the accessibility value is an empty string. The look is
// bare, so `setSize` does nothing to an icon button.
PopUpListButton::PopUpListButton(QString label, Icon icon, std::function<PopUpEntries()> entries, double width,
                                 QWidget* parent)
    : Control(parent), label_(std::move(label)), icon_(icon), entries_(std::move(entries)), look_(Look{true}),
      width_(width), id_(nextId++) {
    setAccessibleName(label_);
}

// Straight-line distance, the slop itself included: with a slop of 4, a move of 3 across and 3
// down (about 4.24) is a drag, while 3 and 2 (about 3.6) is not.
bool PopUpListButton::dragged(QPointF from, QPointF to) {
    return std::hypot(to.x() - from.x(), to.y() - from.y()) >= Theme::Menu::dragSlop;
}

void PopUpListButton::setSteadyTitles(std::vector<QString> titles) {
    steady_ = std::move(titles);
    updateGeometry();
}

void PopUpListButton::setSize(PopUpStyle::Size size) {
    if (look_.bare || look_.size == size) return;
    look_.size = size;
    updateGeometry();
    update();
}

// Used both to measure in `frameSize` and to draw in `paintContent`. A bare button and a regular
// field keep the widget's own font.
QFont PopUpListButton::titleFont() const {
    QFont f = font();
    if (!look_.bare && look_.size != PopUpStyle::Size::regular) f.setPixelSize(static_cast<int>(Theme::TextSize::callout));
    return f;
}

double PopUpListButton::sidePadding() const {
    if (look_.bare) return 8;
    return look_.size == PopUpStyle::Size::tight ? 6 : 10;
}

double PopUpListButton::minimumGap() const {
    return look_.size == PopUpStyle::Size::tight ? 4 : Theme::Space::tight;
}

QSizeF PopUpListButton::frameSize() const {
    if (icon_) return QSizeF(kBareIcon, kBareIcon);
    QFontMetricsF metrics(titleFont());
    double title = title_ ? metrics.horizontalAdvance(title_()) : 0;
    // The current title stays in the comparison, so one that is wider than all the steady titles
    // still widens the button.
    for (const auto& t : steady_) title = std::max(title, metrics.horizontalAdvance(t));
    // A bare title 60.2 wide gets 8 on either side, 76.2 in all, and is rounded up to 77 so that
    // its last pixel is not cut.
    if (look_.bare) return QSizeF(std::ceil(title + 2 * sidePadding()), 24);
    double height = look_.size == PopUpStyle::Size::regular ? PopUpStyle::height : 24;
    return QSizeF(std::ceil(2 * sidePadding() + title + minimumGap() + kChevron), height);
}

ControlLook PopUpListButton::fieldLook(const ControlPhase& p) {
    ControlLook look = liftOrDim(ControlLook::greyField(), p);
    look.ring = p.enabled && p.focused;
    return look;
}

ControlLook PopUpListButton::bareLook(const ControlPhase& p) {
    ControlLook look = ControlLook::greyField();
    look.fill.reset();
    look.text = Theme::inkSecondary;
    look.weight.reset();
    // Returns before the lift, so a disabled button shows neither hover nor focus ring.
    if (!p.enabled) {
        look.opacity = 0.4;
        return look;
    }
    look = greyLift(look, p, Theme::inkTertiary, 0.5);
    // Set after `greyLift`, so the ink depends on the phase here, whatever the lift put in `text`.
    look.text = p.hovered || p.pressed ? Theme::ink : Theme::inkSecondary;
    look.ring = p.focused;
    return look;
}

ControlLook PopUpListButton::look(const ControlPhase& phase) const {
    return look_.bare ? bareLook(phase) : fieldLook(phase);
}

QAccessible::State PopUpListButton::accessibleState() const {
    QAccessible::State state = Control::accessibleState();
    state.expandable = true;
    state.expanded = open();
    state.collapsed = !open();
    state.hasPopup = true;
    return state;
}

std::optional<TextLine> PopUpListButton::paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                      std::optional<QFont::Weight>, const ControlPhase&) {
    if (icon_) {
        Icons::paint(painter, *icon_, QRectF(frame.center().x() - 8, frame.center().y() - 8, 16, 16), text);
        return std::nullopt;
    }
    QFont f = titleFont();
    if (auto weight = chrome().look().weight) f.setWeight(*weight);
    painter.setFont(f);
    QRectF inner = frame.adjusted(sidePadding(), 0, -sidePadding(), 0);
    if (look_.bare) return drawLine(painter, inner, title_ ? title_() : QString());
    // Gives up the same gap and chevron width that `frameSize` added, so the title ends before the
    // chevron.
    QRectF titleBox = inner.adjusted(0, 0, -(minimumGap() + kChevron), 0);
    TextLine line = drawLine(painter, titleBox, title_ ? title_() : QString());
    // The chevron keeps its own colour in every phase.
    Icons::paint(painter, Icon::popUp, QRectF(inner.right() - kChevron, inner.center().y() - kChevron / 2, kChevron, kChevron),
                 Theme::inkSecondary.color(appearance()));
    return line;
}

// Asked of the host at each call: a list closed by a press elsewhere, or replaced by another
// button's, reads as closed with nothing to reset here.
bool PopUpListButton::open() const {
    PopUpListHost* host = PopUpListHost::of(this);
    return host && host->lists().shown() && host->lists().shown()->owner == id_;
}

QRectF PopUpListButton::anchor() const {
    PopUpListHost* host = PopUpListHost::of(this);
    if (!host) return {};
    QRectF f = frame();
    return QRectF(mapTo(host->content(), f.topLeft().toPoint()), f.size());
}

bool PopUpListButton::toggle() {
    PopUpListHost* host = PopUpListHost::of(this);
    if (!isEnabled() || !host) return false;
    PopUpLists& lists = host->lists();
    if (open()) {
        // `hide` gives back the list it hid, whose `returnFocus` is then run; with nothing hidden,
        // focus is left where it is.
        if (auto hidden = lists.hide()) lists.returnFocus(*hidden);
        update();
        return true;
    }
    PopUpLists::Shown shown;
    shown.owner = id_;
    shown.label = label_;
    shown.entries = entries_();
    shown.anchor = anchor();
    // `width_` is a least width: a button 260 wide with a `width_` of 220 asks for a list of 260.
    shown.width = std::max(frame().width(), width_);
    // The lists hold this closure and may call it after the button is deleted, so it goes through
    // a `QPointer` and not `this`.
    QPointer<PopUpListButton> self(this);
    shown.returnFocus = [self] {
        if (!self || !self->isVisible()) return;
        // Focus comes back unless the user has moved on to typing somewhere else.
        QWidget* now = QApplication::focusWidget();
        if (now && now != self && typing(now)) return;
        self->setFocus(Qt::OtherFocusReason);
    };
    lists.show(std::move(shown));
    update();
    return true;
}

void PopUpListButton::activate() {
    // A pointer press has opened the list already; the release does not toggle it again.
    if (!pressing_) toggle();
    onActivate();
}

void PopUpListButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !hits(event->position())) {
        event->ignore();
        return;
    }
    // The base class sees the press before the list opens and takes the focus.
    Control::mousePressEvent(event);
    pressing_ = true;
    start_ = event->position();
    toggle();
}

void PopUpListButton::mouseMoveEvent(QMouseEvent* event) {
    Control::mouseMoveEvent(event);
    PopUpListHost* host = PopUpListHost::of(this);
    // Qt sends the moves of a held press to the widget that was pressed, so the list gets no
    // events of its own for them; they are passed on once the pointer has left the slop.
    if (!pressing_ || !host || !open() || !dragged(start_, event->position())) return;
    host->lists().dragOver(mapTo(host->content(), event->position().toPoint()));
}

void PopUpListButton::mouseReleaseEvent(QMouseEvent* event) {
    PopUpListHost* host = PopUpListHost::of(this);
    bool wasPressing = pressing_;
    // A release within the slop is not passed to the list, which stays open for clicking.
    if (wasPressing && host && open() && dragged(start_, event->position()))
        host->lists().release(mapTo(host->content(), event->position().toPoint()));
    Control::mouseReleaseEvent(event);
    // Cleared after the base class has handled the release: an `activate` it calls must still find
    // the flag set, or it would close the list the press opened.
    pressing_ = false;
}

void PopUpListButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // An open list is tested first so that an arrow never closes it. The event is ignored
        // then, and when the list cannot open.
        if (open() || !toggle()) event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        event->ignore();  // a cancel for whoever holds the window
        return;
    }
    Control::keyPressEvent(event);
}

}  // namespace korvel::app::ui
