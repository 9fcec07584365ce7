#pragma once
// The three on/off controls: the pill (a small capsule with a label, text or icon; a text
// pill lights a dot, an icon pill turns its icon accent-coloured), the sliding on/off
// switch and the tick box with its label. The value is the caller's, through a binding;
// activating a toggle flips it. To accessibility each is a checkable button.

#include <optional>

#include <QString>

#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/motion/animated.h"

namespace korvel::app::ui {

class Toggle : public Control {
public:
    Toggle(Binding<bool> on, QWidget* parent);
    bool isOn() const { return on_.get(); }
    // Reads the binding again and repaints when its value is not the one drawn: a view
    // that reruns on news which leaves the value alone draws nothing.
    void follow();
    QAccessible::State accessibleState() const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent* event) override;
    Binding<bool> on_;

private:
    std::optional<bool> drawnOn_, followedOn_;
};

class PillToggle : public Toggle {
public:
    static constexpr double pillHeight = 20, dot = 6, dotGap = 5;

    // A text pill (text pills use padding 9).
    PillToggle(Binding<bool> on, const QString& label, double padding = 9, QWidget* parent = nullptr);
    // An icon pill ("tight": padding 6).
    PillToggle(Binding<bool> on, Icon icon, const QString& name, double padding = 6, QWidget* parent = nullptr);

    // Another icon for an icon pill (a mute pill shows the muted speaker while on).
    void setIcon(Icon icon);
    // Another side padding (a header short of room takes the tight one).
    void setPadding(double padding);
    double padding() const { return padding_; }

    QSizeF frameSize() const override;
    static ControlLook look(const ControlPhase& phase, bool on);

protected:
    ControlLook look(const ControlPhase& phase) const override { return look(phase, isOn()); }
    double radius() const override { return pillHeight / 2; }
    Corners corners() const override { return Corners::circular; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    QString text_;
    std::optional<Icon> icon_;
    double padding_;
};

class OnOffSwitch : public Toggle {
public:
    static constexpr double trackWidth = 38, trackHeight = 22, inset = 2;

    // A main switch shows its on-track at full accent strength, a secondary one at 52 %.
    // The label, when given, stands before the switch and does not toggle it.
    OnOffSwitch(Binding<bool> on, bool main, const QString& label = {}, QWidget* parent = nullptr);

    QSizeF frameSize() const override;
    // The knob's rectangle as drawn now.
    QRectF knobRect() const;

protected:
    ControlLook look(const ControlPhase& phase) const override;
    double radius() const override { return trackHeight / 2; }
    QRectF chromeFrame() const override;
    bool hits(const QPointF& point) const override;
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;
    void paintOver(QPainter& painter, const QRectF& frame, const ControlPhase& phase) override;

private:
    // Sets the knob and track moving toward the value and press state being painted.
    void track(const ControlPhase& phase);
    bool main_;
    QString label_;
    Animated knobX_{inset}, knobWidth_{18}, track_{0};
    std::optional<bool> shownOn_, shownPressed_;
};

class TickBox : public Toggle {
public:
    static constexpr double side = 15;

    // Clicking the label toggles it as the box does.
    TickBox(Binding<bool> on, const QString& label, QWidget* parent = nullptr);

    QSizeF frameSize() const override;
    static ControlLook look(const ControlPhase& phase, bool on);

protected:
    ControlLook look(const ControlPhase& phase) const override { return look(phase, isOn()); }
    double radius() const override { return Theme::Radius::tick; }
    QRectF chromeFrame() const override;
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;
    void paintOver(QPainter& painter, const QRectF& frame, const ControlPhase& phase) override;

private:
    QString label_;
};

}  // namespace korvel::app::ui
