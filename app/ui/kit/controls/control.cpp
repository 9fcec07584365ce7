/*
 * Turns mouse, keyboard and accessibility input into activate(), and paints a control through its
 * Chrome. Mouse handlers record hover and press in a few flags and ask for a repaint; phase()
 * derives the state from them when painting, and the look and the content follow from that phase.
 * The widget is larger than its visible frame by markReach on each side, which leaves room for
 * rings and glow. The accessible classes ask the control for each answer and keep no copy of its
 * state.
 */
#include "app/ui/kit/controls/control.h"

#include <cmath>
#include <vector>

#include <QAccessibleWidget>

#include "app/ui/kit/controls/leaf_accessible.h"
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>

#include "app/ui/kit/controls/control_environment.h"
#include "app/ui/kit/motion/frame_source.h"

namespace korvel::app::ui {

namespace {

using Theme::ControlStates::markReach;

// One item of a control to accessibility: a page tab named by its label, selected while
// chosen, whose press picks it.
class ItemAccessible final : public LeafAccessible {
public:
    ItemAccessible(QAccessibleInterface* parent, Control* control, int index)
        : LeafAccessible(parent), control_(control), index_(index) {}
    // An item can outlive its control or its place in it, so the other queries check this first.
    // Index 3 turns invalid when the count falls to 3, and valid again when it grows back.
    bool isValid() const override { return !control_.isNull() && index_ < control_->accessibleItemCount(); }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name && isValid() ? control_->accessibleItemText(index_) : QString();
    }
    QRect rect() const override {
        if (!isValid()) return {};
        QRect local = control_->accessibleItemRect(index_);
        return QRect(control_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) return state;
        state.selectable = true;
        state.selected = control_->accessibleItemChosen(index_);
        // Checked mirrors selected, so the choice is reported the same way through either state.
        state.checkable = true;
        state.checked = state.selected;
        state.disabled = !control_->isEnabled();
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Validity and enabled state are tested at the moment of the press, as either may have
        // changed since the client found the item.
        if (name == pressAction() && isValid() && control_->isEnabled()) control_->pressAccessibleItem(index_);
    }

private:
    QPointer<Control> control_;
    int index_;
};

// The accessible element of a kit control: its role, name, value and state come from the
// control, and its press action activates it.
class ControlAccessible final : public QAccessibleWidget {
public:
    explicit ControlAccessible(Control* control) : QAccessibleWidget(control, control->accessibleRole()) {}
    ~ControlAccessible() override {
        // Registered interfaces stay in Qt's cache until deleted by id, so the items are released
        // here with their parent.
        for (QAccessible::Id id : items_) QAccessible::deleteAccessibleInterface(id);
    }
    Control* control() const { return static_cast<Control*>(widget()); }
    int childCount() const override { return control()->accessibleItemCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Items are made on demand and in order: asking first for child 2 creates 0, 1 and 2, so a
        // position in items_ is always the item's index. Entries are kept when the count shrinks
        // and used again when it grows.
        while (static_cast<int>(items_.size()) <= index) {
            auto* item = new ItemAccessible(const_cast<ControlAccessible*>(this), control(), static_cast<int>(items_.size()));
            items_.push_back(QAccessible::registerAccessibleInterface(item));
        }
        return QAccessible::accessibleInterface(items_[static_cast<std::size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Searches only items already created; anything else is answered with -1.
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (QAccessible::accessibleInterface(items_[i]) == child) return static_cast<int>(i);
        return -1;
    }
    QAccessible::Role role() const override { return control()->accessibleRole(); }
    QAccessible::State state() const override {
        // Starts from the widget's own state, then takes the listed flags from the control.
        // Disabled is combined, so either side can set it.
        QAccessible::State state = QAccessibleWidget::state();
        QAccessible::State own = control()->accessibleState();
        state.checkable = own.checkable;
        state.checked = own.checked;
        state.expandable = own.expandable;
        state.expanded = own.expanded;
        state.collapsed = own.collapsed;
        state.selected = own.selected;
        state.disabled = state.disabled || own.disabled;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return control()->accessibleText();
        if (kind == QAccessible::Value) return control()->accessibleValue();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // press() itself refuses when the control is disabled.
        if (name == pressAction()) control()->press();
    }

private:
    mutable std::vector<QAccessible::Id> items_;
};

QAccessibleInterface* controlAccessibleFor(const QString&, QObject* object) {
    // The factory is also asked about objects that are not kit controls; null leaves those to Qt's
    // other factories.
    if (auto* control = dynamic_cast<Control*>(object)) return new ControlAccessible(control);
    return nullptr;
}

}  // namespace

QString oneLine(const QString& text, const QFont& font, double width) {
    QString flat = text;
    // Line breaks become spaces, so the elided result stays on one line.
    flat.replace('\n', ' ');
    return QFontMetricsF(font).elidedText(flat, Qt::ElideRight, width);
}

Control::Control(QWidget* parent) : QWidget(parent) {
    // The static initialiser installs the factory once, with the first control constructed.
    static const bool installed = (QAccessible::installFactory(&controlAccessibleFor), true);
    (void)installed;
    // Makes move events arrive without a button held, which the hover state depends on.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, false);
    setContentsMargins(int(markReach), int(markReach), int(markReach), int(markReach));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QRectF Control::frame() const {
    // The inverse of the enlargement in sizeHint().
    return QRectF(rect()).adjusted(markReach, markReach, -markReach, -markReach);
}

QSize Control::sizeHint() const {
    QSizeF size = frameSize();
    // Rounded up so that a fractional frame is not cut: 85.5 wide with a reach of 6 asks for 98.
    return QSize(static_cast<int>(std::ceil(size.width() + 2 * markReach)),
                 static_cast<int>(std::ceil(size.height() + 2 * markReach)));
}

ControlPhase Control::phase() const {
    if (auto forced = ControlEnvironment::forced(this)) return ControlPhase::forced(*forced);
    // Pressed shows only while the pointer is over the control: dragging off releases the look,
    // dragging back restores it.
    if (isEnabled())
        return ControlPhase{hovered_, pressed_ && hovered_, ControlEnvironment::focusShown(this), true};
    // A disabled control that is busy keeps its enabled colours, but shows no hover, press or
    // focus.
    return ControlPhase{false, false, false, ControlEnvironment::busy(this).has_value()};
}

QAccessible::State Control::accessibleState() const {
    QAccessible::State state;
    state.disabled = !isEnabled();
    return state;
}

QString Control::accessibleText() const {
    // While busy, the busy text is announced in place of the name, matching what a button draws.
    if (auto busy = ControlEnvironment::busy(this)) return *busy;
    return accessibleName();
}

// The shared path for keys and accessibility; the result tells whether the action ran.
bool Control::press() {
    if (!isEnabled()) return false;
    activate();
    return true;
}

QFont Control::contentFont(std::optional<QFont::Weight> weight) const {
    QFont f = font();
    if (weight) f.setWeight(*weight);
    return f;
}

void Control::paintEvent(QPaintEvent*) {
    // Taken once, so that look, content and overlay agree within one paint.
    ControlPhase now = phase();
    QPointer<Control> self(this);
    // Must come before paint(), which draws whatever look was last shown. The guarded pointer
    // covers a frame that arrives after the control is gone.
    chrome_.show(look(now), now, appearance(), FrameSource::of(this), ControlEnvironment::reduceMotion(), [self] {
        if (self) self->update();
    });
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setFont(font());
    QRectF box = chromeFrame();
    chrome_.paint(painter, box, radius(), corners(),
                  [&](QPainter& p, const QColor& text, std::optional<QFont::Weight> weight) {
                      // The weight goes into the painter's font before the content runs, since
                      // contents measure and elide with that font.
                      p.setFont(contentFont(weight));
                      return paintContent(p, box, text, weight, now);
                  });
    // Drawn straight on the widget, outside the group's opacity and scale.
    paintOver(painter, frame(), now);
}

void Control::setHovered(bool hovered) {
    // Moves arrive often; only a real change repaints.
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

void Control::mousePressEvent(QMouseEvent* event) {
    // The widget includes the margin round the frame, so a press there can miss. Ignoring the
    // event passes it on to the parent.
    if (event->button() != Qt::LeftButton || !hits(event->position())) {
        event->ignore();
        return;
    }
    // Remembers that the press began here; a release without it is ignored.
    tracking_ = true;
    pressed_ = true;
    setHovered(true);
    update();
}

void Control::mouseMoveEvent(QMouseEvent* event) {
    setHovered(hits(event->position()));
}

void Control::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracking_ || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    tracking_ = false;
    pressed_ = false;
    // The pointer's place at release decides: letting go outside cancels the click.
    bool inside = hits(event->position());
    setHovered(inside);
    update();
    // Comes last, with the flags already cleared, so nothing here touches the control after its
    // action has run.
    if (inside && isEnabled()) activate();
}

// Qt sends this event instead of the second press, so without it every other fast click would be
// lost.
void Control::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click of a pair is one more click of a button.
    mousePressEvent(event);
}

void Control::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key acts once. Its repeats are swallowed too, not passed on to the parent.
        if (!event->isAutoRepeat()) press();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void Control::leaveEvent(QEvent*) {
    // Leaves pressed_ alone, so coming back with the button still held shows the press again.
    setHovered(false);
}

void Control::focusInEvent(QFocusEvent* event) {
    // Focus is read when painting, so a repaint is all that is needed.
    update();
    QWidget::focusInEvent(event);
}

void Control::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void Control::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled()) {
            // Disabling in mid-press drops the press, so the later release does not activate, and
            // enabling again starts without stale hover.
            pressed_ = tracking_ = false;
            hovered_ = false;
        }
        update();
    } else if (event->type() == QEvent::FontChange) {
        // Frame sizes can depend on the font, as a button's label width does.
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

}  // namespace korvel::app::ui
