#pragma once
// The kit's buttons: the accent-filled main button, the grey control button (red text
// when destructive), the outlined button, all with a one-line label, an optional trailing
// arrow that moves right on hover and a busy text in place of the label while their
// action runs; and the square icon-only button.

#include <optional>
#include <vector>

#include <QString>

#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/icons/icon.h"
#include "app/ui/kit/motion/animated.h"

namespace korvel::app::ui {

// Moves its content by (x, y): placed at once when first drawn, then a change of x glides
// over 0.2 s; reduced motion: no move.
class Nudge {
public:
    QPointF offset(double x, double y, QWidget* owner);

private:
    Animated x_;
    bool shown_ = false;
};

class ActionButton : public Control {
public:
    enum class Kind { main, control, outline };

    ActionButton(Kind kind, const QString& label, double height = 28, bool arrow = false, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // Keeps the button as wide as the widest of these titles, so that a title that changes
    // with the state moves nothing beside it.
    void reserve(std::vector<QString> titles);
    // Destructive control buttons draw their label in the error colour.
    void setDestructive(bool destructive);
    bool destructive() const { return destructive_; }
    Kind kind() const { return kind_; }

    QSizeF frameSize() const override;
    static ControlLook mainLook(const ControlPhase& phase);
    static ControlLook controlLook(const ControlPhase& phase, bool destructive);
    static ControlLook outlineLook(const ControlPhase& phase);
    // The padding on each side of a label for a button of `height`.
    static double padding(double height) { return height < 34 ? 12 : 14; }

protected:
    ControlLook look(const ControlPhase& phase) const override;
    double radius() const override { return Theme::Radius::button; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    double labelWidth(const QFont& font) const;
    Kind kind_;
    QString text_;
    std::vector<QString> reserved_;
    double height_;
    bool arrow_;
    bool destructive_ = false;
    Nudge nudge_;
};

class IconButton : public Control {
public:
    static constexpr double standardSide = 28;
    static constexpr double glyph = 16;

    IconButton(Icon icon, std::optional<double> side = standardSide, Theme::Swatch ink = Theme::ink, QWidget* parent = nullptr);
    void setIcon(Icon icon);
    Icon icon() const { return icon_; }

    QSizeF frameSize() const override;
    static ControlLook look(const ControlPhase& phase, const Theme::Swatch& ink);

protected:
    ControlLook look(const ControlPhase& phase) const override { return look(phase, ink_); }
    double radius() const override { return Theme::Radius::control; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    Icon icon_;
    std::optional<double> side_;
    Theme::Swatch ink_;
};

// Draws one line of text centred vertically in `box`, at its left edge (or centred),
// elided to the box; answers its line for the underline.
TextLine drawLine(QPainter& painter, const QRectF& box, const QString& text, Qt::Alignment align = Qt::AlignLeft);

}  // namespace korvel::app::ui
