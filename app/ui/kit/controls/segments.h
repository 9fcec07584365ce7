#pragma once
// The segmented control: two or more labelled segments in a softly filled field, exactly
// one of them picked. A click picks a segment; with keyboard focus the left and right
// arrows move the pick (no wrap-around). To accessibility it is one single-choice list
// whose items are the labels in order and whose value is the picked label.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "app/ui/kit/controls/binding.h"
#include "app/ui/kit/controls/control.h"

namespace korvel::app::ui {

class Segments : public Control {
public:
    static constexpr double fieldHeight = 24, padding = 2, segmentPadding = 8;

    // `picked(i)`: option i is the selection; `pick(i)` writes option i's value.
    Segments(std::vector<QString> labels, std::function<bool(std::size_t)> picked, std::function<void(std::size_t)> pick,
             QWidget* parent = nullptr);

    // Built over a binding and (value, label) options.
    template <class T>
    static Segments* over(Binding<T> selection, std::vector<std::pair<T, QString>> options, QWidget* parent = nullptr) {
        auto shared = std::make_shared<std::vector<std::pair<T, QString>>>(std::move(options));
        std::vector<QString> labels;
        for (const auto& option : *shared) labels.push_back(option.second);
        return new Segments(
            labels, [shared, selection](std::size_t i) { return (*shared)[i].first == selection.get(); },
            [shared, selection](std::size_t i) { selection.set((*shared)[i].first); }, parent);
    }

    QSizeF frameSize() const override;
    static ControlLook fieldLook(const ControlPhase& phase);
    static ControlLook segmentLook(const ControlPhase& phase, bool picked);
    // An arrow key's move: -1 left, +1 right.
    void step(int by);
    // The segment under a point, in the control's coordinates.
    std::optional<std::size_t> segmentAt(const QPointF& point) const;
    QRectF segmentRect(std::size_t index) const;
    std::size_t count() const { return labels_.size(); }
    const QString& label(std::size_t i) const { return labels_[i]; }
    bool isPicked(std::size_t i) const { return picked_(i); }
    void pickSegment(std::size_t i);

    QAccessible::Role accessibleRole() const override { return QAccessible::PageTabList; }
    QString accessibleValue() const override;
    int accessibleItemCount() const override { return static_cast<int>(labels_.size()); }
    QString accessibleItemText(int i) const override { return labels_[static_cast<std::size_t>(i)]; }
    bool accessibleItemChosen(int i) const override { return picked_(static_cast<std::size_t>(i)); }
    QRect accessibleItemRect(int i) const override { return segmentRect(static_cast<std::size_t>(i)).toAlignedRect(); }
    void pressAccessibleItem(int i) override { pickSegment(static_cast<std::size_t>(i)); }

protected:
    ControlLook look(const ControlPhase& phase) const override { return fieldLook(phase); }
    double radius() const override { return Theme::Radius::control; }
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;
    void activate() override {}
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont segmentFont(QFont::Weight weight) const;
    std::vector<QString> labels_;
    std::function<bool(std::size_t)> picked_;
    std::function<void(std::size_t)> pick_;
    std::vector<std::unique_ptr<Chrome>> chromes_;
    std::optional<std::size_t> hovered_, pressed_;
};

// One line of text for a value that changes often: as wide as the widest of its text and
// the texts it reserves, flush right, with digits of equal width.
class Readout : public QWidget {
public:
    Readout(QString text, std::vector<QString> widest, QWidget* parent = nullptr);
    void setText(QString text);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The colour of the text (the ink of its surroundings by default).
    void setInk(Theme::Swatch ink);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    std::vector<QString> widest_;
    Theme::Swatch ink_ = Theme::ink;
};

}  // namespace korvel::app::ui
