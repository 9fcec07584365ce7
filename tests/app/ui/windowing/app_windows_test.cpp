// The window tracker on Qt's offscreen platform: which windows count as open, when the
// application changes its policy, and closing all windows in turn while one asks first.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/windowing/app_windows.h"

namespace korvel::app {
namespace {
namespace app_windows_test {

using Policy = AppWindows::Policy;

// A window that refuses its close and asks the user first, as the editor does with
// unsaved changes.
struct AskingWindow final : QWidget {
    AppWindows* windows = nullptr;
    bool asking = true;
    std::function<void(bool)> answer;
    int asked = 0;
    void closeEvent(QCloseEvent* event) override {
        if (!asking) return event->accept();
        event->ignore();
        ++asked;
        answer = windows->answerCloseLater(this);
    }
};

struct Windows : ::testing::Test {
    AppWindows windows;
    std::vector<Policy> policies;
    std::vector<QWidget*> shown;
    Windows() {
        windows.setPolicy = [this](Policy p) { policies.push_back(p); };
        windows.didShow.push_back([this](QWidget* w) { shown.push_back(w); });
    }
    // One turn of the event loop: what closing schedules runs.
    static void turn() { QCoreApplication::processEvents(); }
};

TEST_F(Windows, PolicyFollowsTheCountedWindows) {
    QWidget a, b, c, stray;
    windows.show(&a);
    windows.show(&b);
    windows.show(&c);
    EXPECT_EQ(policies, std::vector<Policy>{Policy::regular});  // told once, not per window
    EXPECT_TRUE(windows.isOpen.peek());
    windows.show(&a);  // shown again: announced again, nothing else changes
    EXPECT_EQ(shown, (std::vector<QWidget*>{&a, &b, &c, &a}));

    stray.show();
    stray.close();  // never went through the tracker
    a.close();
    b.close();
    turn();
    EXPECT_TRUE(windows.isOpen.peek());
    EXPECT_EQ(policies.size(), 1u);
    c.close();
    EXPECT_FALSE(windows.isOpen.peek());                   // at once
    EXPECT_EQ(policies.size(), 1u);                        // the policy on a later turn
    turn();
    EXPECT_EQ(policies, (std::vector<Policy>{Policy::regular, Policy::accessory}));
}

TEST_F(Windows, ADestroyedWindowStopsCounting) {
    auto window = std::make_unique<QWidget>();
    windows.show(window.get());
    window.reset();
    EXPECT_FALSE(windows.isOpen.peek());
    EXPECT_TRUE(windows.windows().empty());
}

TEST_F(Windows, AModalDialogCountsWhileItRuns) {
    QDialog dialog;
    bool openWhileRunning = false;
    QTimer::singleShot(0, &dialog, [&] {
        openWhileRunning = windows.isOpen.peek();
        dialog.done(7);
    });
    EXPECT_EQ(windows.runModal(dialog), 7);
    EXPECT_TRUE(openWhileRunning);
    EXPECT_FALSE(windows.isOpen.peek());
    turn();
    EXPECT_EQ(policies, (std::vector<Policy>{Policy::regular, Policy::accessory}));
}

TEST_F(Windows, CloseAllHoldsTheRestWhileAWindowAsks) {
    struct Case {
        const char* name;
        bool answer;
    };
    for (Case c : {Case{"the user lets it close", true}, Case{"the user cancels", false}}) {
        SCOPED_TRACE(c.name);
        QWidget first, last;
        AskingWindow editor;
        editor.windows = &windows;
        windows.show(&first);
        windows.show(&editor);
        windows.show(&last);
        windows.closeAll();
        EXPECT_FALSE(first.isVisible());
        EXPECT_TRUE(editor.isVisible());
        EXPECT_TRUE(last.isVisible());  // held while the editor asks
        windows.closeAll();             // a second close-all while it asks does nothing
        EXPECT_EQ(editor.asked, 1);
        ASSERT_TRUE(editor.answer);
        if (c.answer) {
            editor.asking = false;
            editor.close();  // the editor closes itself, then answers
        }
        editor.answer(c.answer);
        EXPECT_EQ(last.isVisible(), !c.answer);
        editor.answer(true);  // a second answer does nothing
        EXPECT_EQ(last.isVisible(), !c.answer);
        for (QWidget* w : windows.windows()) w->hide();
        turn();
    }
}

TEST_F(Windows, CloseAllStartsAfreshOnceTheAskingWindowHasGone) {
    QWidget other;
    auto editor = std::make_unique<AskingWindow>();
    editor->windows = &windows;
    windows.show(editor.get());
    windows.show(&other);
    windows.closeAll();
    EXPECT_TRUE(other.isVisible());
    editor.reset();  // gone without answering
    windows.closeAll();
    EXPECT_FALSE(other.isVisible());
}

}  // namespace app_windows_test
}  // namespace
}  // namespace korvel::app
