#pragma once
// A row of controls with one at its trailing edge, which moves under the others (still at
// the trailing edge) when the row cannot hold it at its full width: a title that grows, as
// the Mark button's does, is never cut. The leading controls come in slots, each showing one
// of its controls at a time; a slot counts as wide as its widest control, so the trailing
// one stays where it is when a slot swaps them. Main thread only.

#include <vector>

#include <QWidget>

class QHBoxLayout;

namespace korvel::app {

class TrailingRow final : public QWidget {
public:
    TrailingRow(std::vector<std::vector<QWidget*>> leading, QWidget* trailing);
    // Whether the trailing control stands under the others.
    bool wrapped() const { return wrapped_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    std::vector<std::vector<QWidget*>> leading_;
    QWidget* trailing_;
    QHBoxLayout* first_;
    QHBoxLayout* second_;
    bool wrapped_ = false;
};

}  // namespace korvel::app
