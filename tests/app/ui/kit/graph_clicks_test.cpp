// Single and double clicks on a graph, told apart with the double-click interval run by
// the test.
#include <deque>

#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/kit/controls/graph_clicks.h"
#include "tests/app/ui/kit/kit_fixture.h"

namespace korvel::app::ui {
namespace {
namespace graph_clicks_test {

// A graph that calls `single` when a click on it ends, as the response graph does.
class Graph : public QWidget {
public:
    Graph(GraphClicks& clicks, QWidget* parent) : QWidget(parent), clicks_(clicks) {}
    int singles = 0;

protected:
    void mouseReleaseEvent(QMouseEvent*) override {
        clicks_.single([this] { ++singles; });
    }

private:
    GraphClicks& clicks_;
};

struct Clicks : ::testing::Test {
    testing::Face face;
    GraphClicks clicks;
    std::deque<std::function<void()>> waiting;
    std::vector<QPointF> doubles;
    Graph* graph = new Graph(clicks, &face);
    QWidget* elsewhere = new QWidget(&face);

    Clicks() {
        clicks.afterInterval = [this](std::function<void()> task) { waiting.push_back(std::move(task)); };
        clicks.doubleClick = [this](QPointF at) { doubles.push_back(at); };
        graph->setGeometry(50, 40, 200, 100);
        elsewhere->setGeometry(260, 40, 100, 100);
        face.resize(400, 200);
        clicks.watch(graph);
        EXPECT_TRUE(testing::showActive(face));
    }
    void intervalPasses() {
        while (!waiting.empty()) {
            auto task = std::move(waiting.front());
            waiting.pop_front();
            task();
        }
    }
};

TEST_F(Clicks, ASingleClickActsOnceTheIntervalHasPassed) {
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(graph->singles, 0);
    intervalPasses();
    EXPECT_EQ(graph->singles, 1);
    EXPECT_TRUE(doubles.empty());
}

TEST_F(Clicks, ADoubleClickRunsOnlyItsOwnActionAtTheSecondPress) {
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseDClick(graph, Qt::LeftButton, {}, QPoint(30, 20));
    intervalPasses();
    EXPECT_EQ(graph->singles, 0);
    ASSERT_EQ(doubles.size(), 1u);
    EXPECT_EQ(doubles[0], QPointF(30, 20));
}

TEST_F(Clicks, APressElsewhereRunsTheWaitingSingleClickBeforeItsOwnAction) {
    // A click on the graph, then at once on another control (the add button after a click
    // that clears the selection): the graph's click acts first, and only once.
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(graph->singles, 0);
    QTest::mousePress(elsewhere, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(graph->singles, 1);
    QTest::mouseRelease(elsewhere, Qt::LeftButton, {}, QPoint(10, 10));
    intervalPasses();
    EXPECT_EQ(graph->singles, 1);
    EXPECT_TRUE(doubles.empty());
    // With nothing waiting, presses elsewhere do nothing to the graph.
    QTest::mouseClick(elsewhere, Qt::LeftButton, {}, QPoint(10, 10));
    intervalPasses();
    EXPECT_EQ(graph->singles, 1);
}

TEST_F(Clicks, HidingTheWindowCancelsAWaitingSingleClick) {
    QTest::mouseClick(graph, Qt::LeftButton, {}, QPoint(10, 10));
    face.hide();
    intervalPasses();
    EXPECT_EQ(graph->singles, 0);
}

}  // namespace graph_clicks_test
}  // namespace
}  // namespace korvel::app::ui
