#pragma once
// The widget every control of the kit is: it tracks the pointer, the press, keyboard focus
// and the enabled state, works out the phase (or takes a forced one), asks its style for
// the look of that phase and draws through the chrome. Its frame lies inside the widget,
// which keeps `Theme::ControlStates::markReach` of room on every side for the rings and
// the glow. A click (press and release inside the hit shape) or Space, Return or Enter
// while focused activates it. To accessibility it is one element with a role, a name, a
// value and a press action. Main thread only.

#include <functional>
#include <optional>

#include <QAccessible>
#include <QWidget>

#include "app/ui/kit/controls/chrome.h"
#include "app/ui/kit/controls/control_look.h"
#include "app/ui/kit/theme/appearance.h"

namespace korvel::app::ui {

class Control : public QWidget {
public:
    explicit Control(QWidget* parent = nullptr);

    // Run when the control is activated.
    std::function<void()> onActivate = [] {};

    // The phase drawn now.
    ControlPhase phase() const;
    // The control's frame in its own coordinates (the widget less the mark room).
    QRectF frame() const;
    // The frame's ideal size.
    virtual QSizeF frameSize() const = 0;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Activates the control as a click does; false when it is disabled.
    virtual bool press();
    Appearance appearance() const { return Appearances::of(this); }

    // What accessibility reads.
    virtual QAccessible::Role accessibleRole() const { return QAccessible::Button; }
    virtual QAccessible::State accessibleState() const;
    virtual QString accessibleText() const;
    virtual QString accessibleValue() const { return {}; }
    // Items inside the control that accessibility reads one by one (a segmented control's
    // segments): how many, each one's name, whether it is the chosen one, where it is (in
    // the control's coordinates), and picking it.
    virtual int accessibleItemCount() const { return 0; }
    virtual QString accessibleItemText(int) const { return {}; }
    virtual bool accessibleItemChosen(int) const { return false; }
    virtual QRect accessibleItemRect(int) const { return {}; }
    virtual void pressAccessibleItem(int) {}

protected:
    virtual ControlLook look(const ControlPhase& phase) const = 0;
    virtual double radius() const = 0;
    virtual Corners corners() const { return Corners::continuous; }
    // Where the chrome is drawn: the whole frame, or the part of it that is the control
    // (a tick box's box beside its label).
    virtual QRectF chromeFrame() const { return frame(); }
    // Draws the content in `text`; answers its last line of text, for the underline.
    virtual std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                                 std::optional<QFont::Weight> weight, const ControlPhase& phase) = 0;
    // Drawn over the chrome, outside its group (a band chip's outline, say).
    virtual void paintOver(QPainter&, const QRectF&, const ControlPhase&) {}
    // Where presses and the pointer count.
    virtual bool hits(const QPointF& point) const { return frame().contains(point); }
    // A plain button activates on release inside its hit shape.
    virtual void activate() { onActivate(); }
    // The font of the content: the widget's, with the look's weight.
    QFont contentFont(std::optional<QFont::Weight> weight) const;
    bool pressedDown() const { return pressed_; }
    bool hoveredNow() const { return hovered_; }
    // The chrome's current look, for what a style draws beside it.
    const Chrome& chrome() const { return chrome_; }
    void redraw() { update(); }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    Chrome chrome_;
    bool hovered_ = false;
    bool pressed_ = false;
    bool tracking_ = false;
};

// Elides `text` to `width` in `font`, on one line.
QString oneLine(const QString& text, const QFont& font, double width);

}  // namespace korvel::app::ui
