#pragma once
// Counts the events through which Qt's work waits for the event loop (a layout to redo, a
// queued call, a widget to delete), as the application delivers them: a round of the
// event loop that delivers none left nothing of that kind behind.
//
// settlePosted() runs the event loop until such a round comes: what a test tears down
// (windows deleted later, a store's queued calls) is gone before the next test starts.

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <utility>

namespace korvel::app::testing {

class PostedEvents final : public QObject {
public:
    PostedEvents() {
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
    }
    ~PostedEvents() override {
        if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    }
    // How many were delivered since the last call.
    int taken() { return std::exchange(count_, 0); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::LayoutRequest || type == QEvent::MetaCall || type == QEvent::DeferredDelete) ++count_;
        return false;
    }

private:
    int count_ = 0;
};

// Runs rounds of the event loop, deferred deletes included, until one delivers nothing
// posted; true if that came within `rounds`.
inline bool settlePosted(int rounds = 100) {
    PostedEvents posted;
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (posted.taken() == 0) return true;
    }
    return false;
}

}  // namespace korvel::app::testing
