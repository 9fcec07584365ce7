#pragma once
// `MinimisedResize`: keeps a top-level window's size as it is while the window, or a window
// it is a sheet of, is minimised. On X a window resized while iconic is shown again (Qt's
// xcb and the window manager map it), and its sheets or parent with it: the user's
// minimise would undo itself at the next change of content. A size asked for meanwhile is
// owed, and `apply` makes it once the window is back. Main thread only.

#include <functional>

#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

namespace korvel::app {

class MinimisedResize final : public QObject {
public:
    MinimisedResize(QWidget& window, std::function<void()> apply);

    // Whether a resize now must wait: the window or a window it is a sheet of is minimised,
    // as Qt was told or as the window manager keeps it. When it must, the size is owed.
    bool holds();
    // Whether the window or a window it is a sheet of is minimised.
    static bool minimised(const QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch();
    void settle();

    QWidget& window_;
    std::function<void()> apply_;
    std::vector<QPointer<QWidget>> watched_;
    bool owed_ = false;
    bool settling_ = false;
};

}  // namespace korvel::app
