// The menu commands on Qt's offscreen platform: their titles, keys and enabled states
// as the observed values change, and Ctrl+Q closing the windows before it quits.
#include <QApplication>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/desktop/app_commands.h"
#include "app/desktop/app_windows.h"
#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"

namespace korvel::app {
namespace {

QAction* find(QMenuBar& bar, const QString& text, int nth = 0) {
    for (QAction* menu : bar.actions())
        for (QAction* item : menu->menu()->actions())
            if (item->text() == text && nth-- == 0) return item;
    return nullptr;
}

struct Commands : ::testing::Test {
    VirtualExecutor main;
    QMenuBar bar;
    std::vector<std::string> did;
    std::unique_ptr<AppCommands> commands;
    bool onboarding = false;

    void make(EQStore* store) {
        commands = std::make_unique<AppCommands>([this] { did.push_back("settings"); }, store, main);
        commands->quit.onboarding = [this] { return onboarding; };
        commands->quit.closeAll = [this] { did.push_back("close all"); };
        commands->quit.quit = [this] { did.push_back("quit"); };
        commands->install(bar);
    }
    void settle() { main.runUntilIdle(); }
};

TEST_F(Commands, WithoutAStoreSaveAndImportAreOffAndTheRestOn) {
    make(nullptr);
    struct Row {
        const char* title;
        QKeySequence keys;
        bool enabled;
    };
    for (Row row : {Row{"Settings…", QKeySequence("Ctrl+,"), true}, Row{"Close", QKeySequence("Ctrl+W"), true},
                    Row{"Save", QKeySequence("Ctrl+S"), false}, Row{"Import…", QKeySequence(), false},
                    Row{"Quit korvel", QKeySequence("Ctrl+Q"), true}}) {
        SCOPED_TRACE(row.title);
        QAction* item = find(bar, row.title);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->shortcut(), row.keys);
        EXPECT_EQ(item->isEnabled(), row.enabled);
    }
    QAction* always = find(bar, "Quit korvel", 1);
    ASSERT_TRUE(always);
    EXPECT_EQ(always->shortcut(), QKeySequence("Ctrl+Alt+Q"));
    find(bar, "Settings…")->trigger();
    find(bar, "Close")->trigger();  // no active window: nothing
    EXPECT_EQ(did, std::vector<std::string>{"settings"});
}

TEST_F(Commands, CtrlQClosesTheWindowsFirstUnlessOnboardingShows) {
    make(nullptr);
    QWidget window;
    AppWindows::shared().show(&window);
    settle();
    QAction* q = find(bar, "Close All Windows");
    ASSERT_TRUE(q);
    q->trigger();
    onboarding = true;  // judged again when chosen
    q->trigger();
    find(bar, "Quit korvel", 0)->trigger();  // the one that always quits
    EXPECT_EQ(did, (std::vector<std::string>{"close all", "quit", "quit"}));
    window.close();
    settle();
    EXPECT_EQ(q->text(), "Quit korvel");
    onboarding = false;
    q->trigger();
    EXPECT_EQ(did.back(), "quit");
}

TEST_F(Commands, SaveFollowsTheDragSnapshotAndWaitsForARunningSave) {
    EQStore store(ZovClient{}, main);
    make(&store);
    int saves = 0;
    commands->save.saveEdits = [&](EQStore&, std::int64_t) -> Task<void> {
        ++saves;
        co_return;
    };
    QAction* save = find(bar, "Save");
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->isEnabled());  // no changes
    DragHold held;
    held.hasChanges = true;
    store.drag.dragHold.set(held);
    settle();
    EXPECT_TRUE(save->isEnabled());  // the snapshot's flag, though the live draft has none
    store.sessionBusy.set(true);
    settle();
    EXPECT_FALSE(save->isEnabled());
    store.sessionBusy.set(false);
    settle();
    save->trigger();
    settle();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(find(bar, "Import…")->isEnabled());
}

}  // namespace
}  // namespace korvel::app
