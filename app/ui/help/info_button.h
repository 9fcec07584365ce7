#pragma once
// `InfoButton`: the small info icon that drives a `HelpBubble` and shows its content in a
// bubble below it. Hovering opens the bubble at once and leaving closes it after the
// bubble's linger unless the pointer went into the bubble; a click pins it open. A press
// anywhere outside the bubble and the icon, Escape, or the icon going away (hidden or
// destroyed) closes it. The bubble is drawn inside the icon's window (never a window of
// its own, which would take the activation from the panel), its arrow pointing at the
// icon, its content no taller than the cap for the icon's screen and kept at the top.
// To accessibility the icon is a button with a label and a hint. Main thread only.

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>

#include "app/ui/help/help_bubble.h"
#include "app/ui/kit/controls/rows.h"

namespace korvel::app::ui {

class InfoButton;

// The bubble as drawn: a face with an arrow, the content inside it.
class BubbleView final : public QWidget {
public:
    static constexpr int arrow = 7;

    BubbleView(InfoButton* button, QWidget* content, int cap);
    ~BubbleView() override;
    QWidget* content() const { return content_; }
    // Where the bubble goes in its window, below the icon (above it when only there it fits).
    void place();
    bool pointsUp() const { return down_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<InfoButton> button_;
    QWidget* content_;
    int cap_;
    bool down_ = true;
    double tip_ = 0;  // the arrow's x in the bubble
};

class InfoButton final : public PlainIconButton {
public:
    // Makes the bubble's content each time it opens.
    using Content = std::function<QWidget*()>;

    // `sized`: the icon sits in the standard 26-point square; else it is the icon's size.
    InfoButton(std::shared_ptr<HelpBubble> bubble, const QString& label, const QString& hint, bool sized, Content content,
               QWidget* parent = nullptr);
    ~InfoButton() override;

    HelpBubble& bubble() const { return *bubble_; }
    // The bubble while it is shown.
    BubbleView* shown() const { return view_; }
    // The greatest height of the bubble's content (from the icon's screen).
    int cap() const { return cap_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void follow();
    void drop();
    std::shared_ptr<HelpBubble> bubble_;
    Content content_;
    QPointer<BubbleView> view_;
    int cap_;
};

}  // namespace korvel::app::ui
