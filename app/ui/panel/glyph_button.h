#pragma once
// A borderless symbol button of the panel's rows (mute, reset): its symbol and ink change
// with what it stands for, it can keep its place while invisible, and it draws no tint of
// its own. Main thread only.

#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/icons/icon.h"

namespace korvel::app {

class GlyphButton final : public ui::Control {
public:
    GlyphButton(ui::Icon icon, double width, double glyph = 14, QWidget* parent = nullptr);
    void setIcon(ui::Icon icon);
    ui::Icon icon() const { return icon_; }
    void setInk(const ui::Theme::Swatch& ink);
    // Invisible: keeps its place, takes no clicks and is hidden from accessibility.
    void setShown(bool shown);
    bool shown() const { return shown_; }
    // Turns the symbol about its centre, clockwise, by `radians` (a disclosure chevron).
    void setTurn(double radians);
    double turn() const { return turn_; }
    QSizeF frameSize() const override;
    QAccessible::State accessibleState() const override {
        QAccessible::State state = Control::accessibleState();
        state.invisible = !shown_;
        return state;
    }

protected:
    ui::ControlLook look(const ui::ControlPhase& phase) const override;
    double radius() const override { return ui::Theme::Radius::control; }
    bool hits(const QPointF& point) const override { return shown_ && frame().contains(point); }
    std::optional<ui::TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                             std::optional<QFont::Weight> weight, const ui::ControlPhase& phase) override;

private:
    ui::Icon icon_;
    double width_, glyph_;
    ui::Theme::Swatch ink_ = ui::Theme::inkSecondary;
    bool shown_ = true;
    double turn_ = 0;
};

}  // namespace korvel::app
