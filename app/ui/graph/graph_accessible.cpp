/*
 * Gives Qt an accessible chart for each response graph, with slider elements for its points made
 * on demand. The factory builds the chart, which asks the graph for its points at every call, so
 * count, order and positions follow the graph. A point's element is registered with Qt at its
 * first request and found again by its id later. Text, state and actions are read from the graph,
 * and actions are passed back to it.
 */
#include "app/ui/graph/graph_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>

#include "app/client/app_message.h"
#include "app/ui/graph/response_graph.h"
#include "app/ui/kit/controls/leaf_accessible.h"

namespace korvel::app::ui::GraphAccessible {

namespace {

// One point: named by its band or handle, so that it stays the same point however the
// points move or are reordered.
class PointAccessible final : public LeafAccessible {
public:
    PointAccessible(QAccessibleInterface* parent, ResponseGraph* graph, ResponseGraph::Point point)
        : LeafAccessible(parent), graph_(graph), point_(std::move(point)) {}
    const ResponseGraph::Point& point() const { return point_; }
    // Looks the point up among the graph's current ones and returns that fresh copy, since the
    // stored one may hold an old position. Empty once the graph is destroyed or no longer shows
    // the point, which makes the element invalid.
    std::optional<ResponseGraph::Point> now() const {
        if (!graph_) return std::nullopt;
        for (const auto& p : graph_->points())
            if (p == point_) return p;
        return std::nullopt;
    }
    bool isValid() const override { return now().has_value(); }
    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        if (kind == QAccessible::Name) return QString::fromStdString(graph_->pointName(point_));
        if (kind == QAccessible::Value) return QString::fromStdString(graph_->pointValue(point_));
        return {};
    }
    QRect rect() const override {
        const auto p = now();
        if (!p) return {};
        const QPoint centre = graph_->mapToGlobal(p->at.toPoint());
        // A square of 14 around the centre in screen coordinates: a point at (100, 50) gets its
        // top left corner at (93, 43).
        return QRect(centre - QPoint(7, 7), QSize(14, 14));
    }
    QAccessible::Role role() const override { return QAccessible::Slider; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        // A bell follows whether Sweep Tune lets bells move, other points whether the graph takes
        // actions.
        state.disabled = point_.bell ? !graph_->sweepBellsMove() : !graph_->actionable();
        return state;
    }
    QStringList actionNames() const override {
        // A Sweep Tune bell is moved by dragging only.
        if (!isValid() || !graph_->actionable() || point_.bell) return {};
        return {pressAction(), increaseAction(), decreaseAction()};
    }
    void doAction(const QString& name) override {
        if (!isValid()) return;
        if (name == pressAction())
            graph_->pick(point_);
        else if (name == increaseAction() || name == decreaseAction())
            graph_->nudge(point_, name == increaseAction());
    }

private:
    QPointer<ResponseGraph> graph_;
    ResponseGraph::Point point_;
};

class GraphElement final : public QAccessibleWidget {
public:
    explicit GraphElement(ResponseGraph* graph) : QAccessibleWidget(graph, QAccessible::Chart) {}
    // Registration handed the elements to Qt's cache, so they are deleted there by id; they hold
    // this chart as their parent and must not outlive it.
    ~GraphElement() override {
        for (const auto& [point, id] : made_) QAccessible::deleteAccessibleInterface(id);
    }
    ResponseGraph* graph() const { return static_cast<ResponseGraph*>(widget()); }
    int childCount() const override { return static_cast<int>(graph()->points().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto points = graph()->points();
        if (index < 0 || static_cast<std::size_t>(index) >= points.size()) return nullptr;
        const ResponseGraph::Point& point = points[static_cast<std::size_t>(index)];
        // The same point must give the same element at each call, whatever its index now; a second
        // one would be a different object to a screen reader.
        for (const auto& [made, id] : made_)
            if (made == point) return QAccessible::accessibleInterface(id);
        auto* element = new PointAccessible(const_cast<GraphElement*>(this), graph(), point);
        made_.emplace_back(point, QAccessible::registerAccessibleInterface(element));
        return element;
    }
    // Searches the current order, so the index can change between calls; -1 for a foreign element
    // or a point no longer shown.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* element = dynamic_cast<const PointAccessible*>(child);
        if (!element) return -1;
        const auto points = graph()->points();
        for (std::size_t i = 0; i < points.size(); ++i)
            if (points[i] == element->point()) return static_cast<int>(i);
        return -1;
    }
    // Where the squares of two points overlap, the one earlier in the graph's order wins.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return QString::fromStdString(graph()->accessibleSummary());
        return QAccessibleWidget::text(kind);
    }
    static QString editAction() { return QString::fromStdString(localized("Edit")); }
    QStringList actionNames() const override {
        if (graph()->onEdit) return {editAction()};
        return QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == editAction() && graph()->onEdit) return graph()->onEdit();
        QAccessibleWidget::doAction(name);
    }

private:
    // Mutable because Qt's const `child` fills it. Entries stay when their point disappears, so a
    // point that comes back finds its old element.
    mutable std::vector<std::pair<ResponseGraph::Point, QAccessible::Id>> made_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* graph = dynamic_cast<ResponseGraph*>(object)) return new GraphElement(graph);
    // Null lets Qt try its other factories for this object.
    return nullptr;
}

}  // namespace

void install() {
    // The static's initialiser runs once, so repeated calls install no second factory.
    static const bool installed = (QAccessible::installFactory(&factory), true);
    (void)installed;
}

}  // namespace korvel::app::ui::GraphAccessible
