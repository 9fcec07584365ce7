#include "app/ui/kit/controls/graph_clicks.h"

#include <utility>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QTimer>
#include <QWidget>

namespace korvel::app::ui {

namespace {

// Watches the application's left presses and releases in the graph's window and hands
// those inside the graph on; every event continues to its receiver unchanged.
class Watcher final : public QObject {
public:
    Watcher(QWidget* graph, std::weak_ptr<GraphClicks*> clicks) : QObject(graph), graph_(graph), clicks_(std::move(clicks)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto clicks = clicks_.lock();
        if (!clicks || !graph_) return false;
        if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && watched == graph_->window()) {
            (*clicks)->cancel();
            return false;
        }
        auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!widget || widget->window() != graph_->window() || mouse->button() != Qt::LeftButton) return false;
        // Each press and release reaches the filter once per widget it is offered to; take
        // only the first offer (the widget under the pointer).
        if (mouse == last_ && type == lastType_) return false;
        last_ = mouse;
        lastType_ = type;
        QPointF at = graph_->mapFromGlobal(mouse->globalPosition());
        if (!QRectF(graph_->rect()).contains(at)) {
            // A press on another control of the window: the graph's waiting click acts
            // first, so its effect never lands on top of what that control does.
            if (type != QEvent::MouseButtonRelease) (*clicks)->flush();
            return false;
        }
        if (type == QEvent::MouseButtonRelease)
            (*clicks)->released(count_);
        else {
            count_ = type == QEvent::MouseButtonDblClick ? 2 : 1;
            (*clicks)->pressed(count_, at);
        }
        return false;
    }

private:
    QPointer<QWidget> graph_;
    std::weak_ptr<GraphClicks*> clicks_;
    const QMouseEvent* last_ = nullptr;
    QEvent::Type lastType_ = QEvent::None;
    int count_ = 1;
};

}  // namespace

GraphClicks::GraphClicks() : self_(std::make_shared<GraphClicks*>(this)) {
    afterInterval = [](std::function<void()> task) {
        QTimer::singleShot(QGuiApplication::styleHints()->mouseDoubleClickInterval(), std::move(task));
    };
}

void GraphClicks::single(std::function<void()> action) {
    if (lastUp_ != 1) return;
    armed_ = true;
    std::uint64_t turn = ++turn_;
    auto shared = std::make_shared<std::function<void()>>(std::move(action));
    waiting_ = shared;
    std::weak_ptr<GraphClicks*> weak = self_;
    afterInterval([weak, turn, shared] {
        auto self = weak.lock();
        // A released watcher's timer still runs its action, as a run loop's would.
        if (self && (*self)->turn_ != turn) return;
        if (self) (*self)->waiting_.reset();
        if (auto run = std::exchange(*shared, nullptr)) run();
    });
}

void GraphClicks::cancel() {
    ++turn_;
    waiting_.reset();
}

void GraphClicks::flush() {
    auto waiting = std::exchange(waiting_, nullptr);
    ++turn_;
    if (waiting)
        if (auto run = std::exchange(*waiting, nullptr)) run();
}

void GraphClicks::pressed(int clickCount, QPointF at) {
    ++turn_;
    waiting_.reset();
    if (clickCount == 2) {
        bool was = armed_;
        armed_ = false;
        if (was) doubleClick(at);
    } else {
        armed_ = false;
    }
}

void GraphClicks::released(int clickCount) {
    lastUp_ = clickCount;
}

void GraphClicks::watch(QWidget* graph) {
    new Watcher(graph, self_);
}

}  // namespace korvel::app::ui
