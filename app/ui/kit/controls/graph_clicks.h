#pragma once
// Tells a single click on a graph from a double click on the same spot: a single click's
// action waits until a double click has become impossible (the desktop's double-click
// interval), and a double click cancels it and runs its own action at the clicked point.
// `watch` shows it the presses and releases that fall inside the graph, without taking
// them from the graph; a press elsewhere in the window runs a waiting single click at once.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <QEvent>
#include <QObject>
#include <QPointF>

class QWidget;

namespace korvel::app::ui {

class GraphClicks {
public:
    GraphClicks();

    // The double-click action, given the point in the graph (origin top left).
    std::function<void(QPointF)> doubleClick = [](QPointF) {};
    // Runs a task once the double-click interval has passed (replaceable in tests).
    std::function<void(std::function<void()>)> afterInterval;

    // Called when a click on the graph ends: schedules `action` unless that click was the
    // second (or later) of a multiple click.
    void single(std::function<void()> action);
    // A left press (with its click count) or release inside the graph.
    void pressed(int clickCount, QPointF at);
    void released(int clickCount);
    // Drops a waiting single-click action.
    void cancel();
    // Runs a waiting single-click action now instead of after the interval.
    void flush();

    // Shows this the graph's presses and releases for as long as `graph` lives; a hidden
    // window cancels a waiting single click.
    void watch(QWidget* graph);

private:
    bool armed_ = false;
    int lastUp_ = 0;
    std::uint64_t turn_ = 0;
    std::shared_ptr<std::function<void()>> waiting_;
    std::shared_ptr<GraphClicks*> self_;
};

}  // namespace korvel::app::ui
