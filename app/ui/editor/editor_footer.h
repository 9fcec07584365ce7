#pragma once
// `EditorFooter`: the strip under the editor's columns. On its left the level row (preamp,
// Auto and the limiter; at most `levelRowMax` wide), at its trailing edge the actions
// (compare, the spinner while a save runs, Save). Both stand on one line while they fit
// the footer's width at their natural sizes; when they no longer do, the actions go under
// the level row, still at the trailing edge, with room between them for what hangs under
// the row (the level line's tick). The footer is taller then: its height follows its
// width. Main thread only.

#include <QWidget>

namespace korvel::app::ui {

class EditorFooter final : public QWidget {
public:
    static constexpr int levelRowMax = 520;
    // Padding: sideways, above, and below (room for the level line's 6-point tick that
    // hangs 8 points under the row, and 11 more).
    static constexpr int padX = 22, padTop = 11, padBottom = 25;
    static constexpr int gap = 8;          // between the items of a line, and the least room between row and actions
    static constexpr int stackedGap = 22;  // row to actions when stacked: 8 + 8 + the tick's 6

    // `actions` is laid out at its own size hint.
    explicit EditorFooter(QWidget* actions, QWidget* parent = nullptr);

    // The level row; none until given.
    void setLevelRow(QWidget* row);
    QWidget* levelRow() const { return row_; }
    QWidget* actions() const { return actions_; }
    // Whether the actions stand under the level row at `width` (now: the footer's width).
    bool stackedAt(int width) const;
    bool stacked() const { return stackedAt(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The width the one-line arrangement needs.
    int wideWidth() const;
    QSize rowHint() const;
    void place();

    QWidget* actions_;
    QWidget* row_ = nullptr;
};

}  // namespace korvel::app::ui
