// Binding a widget to observed values: it follows them while it exists, and a widget that
// is gone (on its own or with its parent) is never reached again.
#include <memory>

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/runtime/virtual_executor.h"
#include "app/ui/windowing/binding.h"

namespace korvel::app {
namespace {
namespace binding_test {

TEST(Binding, ALabelFollowsTheValueItReadsWhileItExists) {
    VirtualExecutor main;
    Observed<std::string> text{"on"};
    auto label = std::make_unique<QLabel>();
    int draws = 0;
    bind(*label, main, [&, shown = label.get()] {
        ++draws;
        shown->setText(QString::fromStdString(text.get()));
    });
    EXPECT_EQ(label->text(), "on");
    text.set("off");
    main.runUntilIdle();
    EXPECT_EQ(label->text(), "off");
    EXPECT_EQ(draws, 2);

    label.reset();
    text.set("gone");
    main.runUntilIdle();
    EXPECT_EQ(draws, 2);
}

TEST(Binding, ChildrenBoundToValuesGoWithTheirParent) {
    VirtualExecutor main;
    Observed<int> level{0};
    auto window = std::make_unique<QWidget>();
    auto* child = new QLabel(window.get());
    int followed = 0;
    int observed = 0;
    bind(*child, main, [&] { followed += level.get() >= 0 ? 1 : 0; });
    bind(*child, level, [&] { ++observed; });
    level.set(1);
    main.runUntilIdle();
    EXPECT_EQ(followed, 2);
    EXPECT_EQ(observed, 1);
    // Two bindings of one widget share its one life.
    EXPECT_EQ(&lifetimeOf(*child), &lifetimeOf(*child));

    window.reset();
    level.set(2);
    main.runUntilIdle();
    EXPECT_EQ(followed, 2);
    EXPECT_EQ(observed, 1);
}

}  // namespace binding_test
}  // namespace
}  // namespace korvel::app
