#pragma once
// The styles of rows, links and chips: text links, rows of lists and menu-like lists,
// raised rows, the back row of a panel page, accent-ring call-to-action buttons, plain
// icon buttons, band chips, the add-band circle, and the press reporter of rows that draw
// their own press.

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "app/ui/kit/controls/buttons.h"
#include "app/ui/kit/controls/control.h"
#include "app/ui/kit/icons/icon.h"

namespace korvel::app::ui {

class TextLink : public Control {
public:
    // `goes`: a small accent chevron follows the text.
    TextLink(const QString& text, bool goes = false, QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setDestructive(bool destructive);
    QSizeF frameSize() const override;
    static ControlLook look(const ControlPhase& phase, bool destructive);

protected:
    ControlLook look(const ControlPhase& phase) const override { return look(phase, destructive_); }
    double radius() const override { return Theme::Radius::link; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    QString text_;
    bool goes_;
    bool destructive_ = false;
};

class ListRow : public Control {
public:
    static constexpr double rowHeight = 36, inset = 10;

    ListRow(const QString& text, bool picked = false, bool menu = false, double height = rowHeight, QWidget* parent = nullptr);
    void setPicked(bool picked);
    bool picked() const { return picked_; }
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // A second text at the trailing edge, small and in the secondary ink (a value, a mark);
    // accessibility reads it as the row's value.
    void setDetail(const QString& detail);
    const QString& detail() const { return detail_; }
    // A row that leads to a page of its own ends in the accent chevron, after its detail.
    void setGoes(bool goes);
    bool goes() const { return goes_; }
    QString accessibleValue() const override { return detail_; }
    QSizeF frameSize() const override;
    static ControlLook look(const ControlPhase& phase, bool picked, bool menu);
    QAccessible::State accessibleState() const override;

protected:
    ControlLook look(const ControlPhase& phase) const override { return look(phase, picked_, menu_); }
    double radius() const override { return menu_ ? Theme::Radius::inner : Theme::Radius::row; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    QString text_, detail_;
    bool goes_ = false;
    bool picked_, menu_;
    double height_;
};

class RaisedRow : public Control {
public:
    RaisedRow(const QString& text, double height = ListRow::rowHeight, QWidget* parent = nullptr);
    // A row that leads to a page of its own ends in the accent chevron; a second text (a
    // count, say) stands before it, small and muted, and is the row's accessibility value.
    void setGoes(bool goes);
    void setDetail(const QString& detail);
    const QString& detail() const { return detail_; }
    QString accessibleValue() const override { return detail_; }
    QSizeF frameSize() const override;
    static ControlLook lookFor(const ControlPhase& phase);

protected:
    ControlLook look(const ControlPhase& phase) const override { return RaisedRow::lookFor(phase); }
    double radius() const override { return Theme::Radius::card; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    QString text_, detail_;
    double height_;
    bool goes_ = false;
};

class BackRow : public Control {
public:
    explicit BackRow(const QString& title, QWidget* parent = nullptr);
    QSizeF frameSize() const override;
    static ControlLook lookFor(const ControlPhase& phase);
    static ControlLook chipLook(ControlPhase phase);

protected:
    ControlLook look(const ControlPhase& phase) const override { return BackRow::lookFor(phase); }
    double radius() const override { return Theme::Radius::row; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    QString title_;
    Chrome chip_;
};

class AccentRingButton : public Control {
public:
    AccentRingButton(const QString& text, double height = 34, QWidget* parent = nullptr);
    QSizeF frameSize() const override;
    static ControlLook lookFor(const ControlPhase& phase);

protected:
    ControlLook look(const ControlPhase& phase) const override { return AccentRingButton::lookFor(phase); }
    double radius() const override { return Theme::Radius::button; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    QString text_;
    double height_;
    Nudge nudge_;
};

class PlainIconButton : public Control {
public:
    static constexpr double standardSide = 26;

    // Without a side the button is the icon's size and its field reaches 2 beyond it.
    PlainIconButton(Icon icon, std::optional<double> side = standardSide, QWidget* parent = nullptr);
    QSizeF frameSize() const override;
    static ControlLook lookFor(const ControlPhase& phase);

protected:
    ControlLook look(const ControlPhase& phase) const override { return PlainIconButton::lookFor(phase); }
    double radius() const override { return Theme::Radius::control; }
    QRectF chromeFrame() const override;
    bool hits(const QPointF& point) const override { return chromeFrame().contains(point); }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    Icon icon_;
    std::optional<double> side_;
};

class BandChip : public Control {
public:
    BandChip(const QString& text, Theme::Swatch mark, bool picked = false, bool small = false, QWidget* parent = nullptr);
    void setPicked(bool picked);
    // A new text (also its accessible name) and mark colour.
    void setLabel(const QString& text, Theme::Swatch mark);
    QSizeF frameSize() const override;
    static ControlLook look(const ControlPhase& phase, bool picked);
    QAccessible::State accessibleState() const override;

protected:
    ControlLook look(const ControlPhase& phase) const override { return look(phase, picked_); }
    double radius() const override { return frame().height() / 2; }
    Corners corners() const override { return Corners::circular; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;
    void paintOver(QPainter& painter, const QRectF& frame, const ControlPhase& phase) override;

private:
    QFont chipFont() const;
    QString text_;
    Theme::Swatch mark_;
    bool picked_, small_;
};

class AddBandButton : public Control {
public:
    static constexpr double side = 26;

    explicit AddBandButton(QWidget* parent = nullptr);
    QSizeF frameSize() const override { return QSizeF(side, side); }
    static ControlLook lookFor(const ControlPhase& phase);

protected:
    ControlLook look(const ControlPhase& phase) const override { return AddBandButton::lookFor(phase); }
    double radius() const override { return side / 2; }
    Corners corners() const override { return Corners::circular; }
    bool hits(const QPointF& point) const override;
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;
};

// Reports the pressed state of a row that draws its own press into its owner's binding:
// once when installed (when they differ) and then on every change.
class PluginRowPress : public QObject {
public:
    PluginRowPress(QWidget* row, std::function<bool()> get, std::function<void(bool)> set);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report(bool pressed);
    std::function<bool()> get_;
    std::function<void(bool)> set_;
};

}  // namespace korvel::app::ui
