#pragma once
// The heights the X server reported for a window, as its resize events came in: install
// on the window's QWindow. Its answers to sizes asked for can come late, after the
// window was hidden and given another size.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QResizeEvent>

namespace korvel::app::testing {

struct ServerAnswers : QObject {
    QList<int> heights;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && event->spontaneous())
            heights.push_back(static_cast<QResizeEvent*>(event)->size().height());
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace korvel::app::testing
