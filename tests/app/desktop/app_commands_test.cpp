// The menu commands on Qt's offscreen platform: their titles, keys and enabled states
// as the observed values change, and Ctrl+Q closing the windows before it quits.
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/desktop/app_commands.h"
#include "app/ui/windowing/app_windows.h"
#include "app/desktop/korvel_app.h"
#include "app/runtime/virtual_executor.h"
#include "app/store/eq_store.h"
#include "app/store/connection_loop.h"
#include "app/store/domains/editing_domain.h"
#include "app/store/domains/messages_domain.h"
#include "app/store/domains/presets_domain.h"
#include "app/store/drag_hold.h"
#include "app/store/state_merge.h"
#include "tests/app/daemon_says.h"
#include "tests/app/fake_transport.h"
#include "tests/app/korveld_fixture.h"
#include "base/json.h"
#include "tests/zov/korveld/http_client.h"

namespace korvel::app {
namespace {
using testing::daemonReads;
using testing::FakeTransport;
namespace app_commands_test {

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
    FakeTransport fake;
    ZovClient client;
    client.transport = fake.transport();
    EQStore store(client, main);
    make(&store);
    int saves = 0;
    commands->save.saveEdits = [&](EQStore&, std::int64_t) -> Task<void> {
        ++saves;
        co_return;
    };
    QAction* save = find(bar, "Save");
    ASSERT_TRUE(save);
    // The editor is open on a listed preset; its draft sync's answers wait.
    Preset listed;
    listed.id = "a";
    daemonReads(store, {listed});
    store.stateMerge.select("a");
    store.editing.editorOpened();
    settle();
    EXPECT_FALSE(save->isEnabled());  // no changes
    DragHold held;
    held.hasChanges = true;
    store.drag.dragHold.set(held);
    settle();
    EXPECT_TRUE(save->isEnabled());  // the snapshot's flag, though the live draft has none
    {
        // A save runs, waiting for the draft's save to be answered; cancelled, it ends.
        store.presets.setUnsaved(true);
        store.presets.sync();
        ScopedJob saving(spawn(main, SaveCommand::sessionSave(store, store.editing.sessionStarts())));
        settle();
        ASSERT_TRUE(store.editing.sessionBusy().peek());
        EXPECT_FALSE(save->isEnabled());
    }
    settle();
    ASSERT_FALSE(store.editing.sessionBusy().peek());
    save->trigger();
    settle();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(find(bar, "Import…")->isEnabled());
}

TEST(KorvelApp, EveryShownWindowGetsTheCommandsKeysOnceAndSettingsWaitForTheLaunch) {
    VirtualExecutor main;
    KorvelApp app(main);  // no application delegate yet
    EXPECT_EQ(app.commands().save.store, nullptr);
    QWidget window;
    app.attach(&window);
    app.attach(&window);
    QStringList keys;
    for (QAction* action : window.actions()) keys << action->shortcut().toString();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"", "Ctrl+,", "Ctrl+Alt+Q", "Ctrl+Q", "Ctrl+S", "Ctrl+W"}));
    for (QAction* action : window.actions())
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Comma)) action->trigger();  // nothing to open
}

// "Import…" against the real korveld: the chosen filter file joins the presets under its
// own name; a file too big to be a filter file is refused before anything is sent.
struct Importing : testing::KorveldTest {
    std::vector<std::filesystem::path> choices;
    int picks = 0;
    std::unique_ptr<EQStore> store;
    std::function<void(EQStore&)> choose;
    Job loop;

    void SetUp() override {
        testing::KorveldTest::SetUp();
        store = std::make_unique<EQStore>(client, main);
        store->outside.log = [](const std::string&) {};
        loop = spawn(main, store->connectionLoop.run());
        ASSERT_TRUE(until([&] { return store->connectionLoop.connection().peek().state == EQStore::Connection::State::connected; }));
        choose = ImportCommand::importing([this]() -> std::optional<std::filesystem::path> {
            if (picks >= static_cast<int>(choices.size())) return std::nullopt;
            return choices[static_cast<std::size_t>(picks++)];
        });
    }
    std::filesystem::path file(const std::string& name, const std::string& text) {
        auto path = dir.path() / name;
        korvel::testing::write_file(path, text);
        return path;
    }
    void TearDown() override {
        // A refused file leaves its box open; the cases after this one must not find it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "import.failed") w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        loop.cancel();
        main.runUntil([&] { return loop.done(); });
        store.reset();
        main.runUntilIdle();
    }
    std::string listed() {
        korvel::testing::HttpConnection connection(daemon->port());
        auto reply = connection.exchange("GET", "/presets");
        return reply ? reply->body : std::string();
    }
};

TEST_F(Importing, TheChosenFileJoinsThePresetsUnderItsNameSelectedAndABigOneIsRefused) {
    auto fifo = dir.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    choices = {file("huge.txt", std::string(ImportCommand::kMaxFilterFile + 1, '#')), fifo,
               file("Bright Cans.txt", "Preamp: -3 dB\nFilter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n")};
    auto said = [&] { return store->messages.lastError().peek() ? store->messages.lastError().peek()->english : std::string(); };
    choose(*store);
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(until([&] { return said() == "huge.txt is over 256 KiB, too big to be a filter file."; })) << said();
    choose(*store);  // a pipe is refused, never opened (opening one would wait for a writer)
    EXPECT_TRUE(until([&] { return said() == "pipe.txt: it isn't a file"; })) << said();
    choose(*store);
    EXPECT_TRUE(until([&] { return listed().find("\"Bright Cans\"") != std::string::npos; }));
    EXPECT_EQ(listed().find("huge"), std::string::npos);
    // The new preset is the one chosen and shown, here and on korveld.
    ASSERT_TRUE(until([&] { return store->presets.draft().peek() && store->presets.draft().peek()->name == "Bright Cans"; }))
        << (store->presets.draft().peek() ? store->presets.draft().peek()->name : "no draft");
    const std::string id = store->presets.draft().peek()->id;
    EXPECT_EQ(store->presets.selectedID().peek(), id);
    EXPECT_TRUE(until([&] {
        korvel::testing::HttpConnection connection(daemon->port());
        auto reply = connection.exchange("GET", "/state");
        return reply && reply->status == 200 && korvel::json::parse(reply->body)["selected"] == id;
    }));
    choose(*store);  // cancelled: nothing
    EXPECT_EQ(picks, 3);
}

// korveld keeps 1,000 presets of the user's own: one more is refused with its sentence,
// which the user reads in a box naming the file (the panel the import began in has
// closed for the file dialog), and the log keeps.
struct ImportingIntoAFullStore : Importing {
    std::vector<std::string> logged;
    std::unique_ptr<korvel::testing::DaemonProcess> launchDaemon() override {
        korvel::json::Value presets = korvel::json::Value::array();
        for (int i = 0; i < 1000; ++i)
            presets.push_back({{"id", "p" + std::to_string(i)}, {"name", "Preset " + std::to_string(i)}, {"kind", "parametric"},
                               {"auto_preamp", true}, {"global", 0.0}, {"bands", korvel::json::Value::array()}});
        std::filesystem::create_directories(dir.path() / "data");
        korvel::testing::write_file(dir.path() / "data" / "zov.json",
                                    korvel::json::write(korvel::json::Value{
                                        {"enabled", true},
                                        {"selected", "p0"},
                                        {"advanced", {{"matched", false}, {"level_match", false}, {"volume", "auto"}}},
                                        {"plugins", korvel::json::Value::object()},
                                        {"presets", presets}}));
        return korvel::testing::DaemonProcess::start_listening(dir.path() / "data");
    }
    void SetUp() override {
        Importing::SetUp();
        store->outside.log = [this](const std::string& line) { logged.push_back(line); };
    }
    QMessageBox* box() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "import.failed" && w->isVisible()) return qobject_cast<QMessageBox*>(w);
        return nullptr;
    }
};

TEST_F(ImportingIntoAFullStore, TheDaemonsSentenceIsShownInABoxAndLogged) {
    const std::string sentence = "korvel keeps at most 1000 presets of your own: delete one first";
    const std::string before = listed();
    ASSERT_NE(before.find("\"Preset 999\""), std::string::npos);
    choices = {file("Bright Cans.txt", "Filter 1: ON PK Fc 1000 Hz Gain 2 dB Q 1\n")};
    choose(*store);
    ASSERT_TRUE(until([&] { return box() != nullptr; })) << "no box tells of the refused import";
    EXPECT_EQ(box()->text().toStdString(), "Bright Cans.txt");
    EXPECT_EQ(box()->informativeText().toStdString(), sentence);
    EXPECT_TRUE(std::ranges::any_of(logged, [&](const std::string& line) {
        return line == "korvel: Bright Cans.txt was not imported: " + sentence;
    })) << "not in the log";
    ASSERT_TRUE(store->messages.lastError().peek());
    EXPECT_EQ(store->messages.lastError().peek()->text, sentence);
    EXPECT_EQ(listed(), before);  // nothing lost, nothing added
    box()->close();
    EXPECT_TRUE(until([&] { return box() == nullptr; }));
}

TEST_F(Importing, NothingIsChosenWhileASaveRunsOrTheLeaveQuestionShows) {
    choices = {file("Plain.txt", "Preamp: 0 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n")};
    // A save of an edit of the playing preset runs.
    ASSERT_TRUE(until([&] { return store->presets.draft().peek().has_value(); }));
    store->editing.editorOpened();
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Saved"; }));
    Job saving = spawn(main, SaveCommand::sessionSave(*store, store->editing.sessionStarts()));
    ASSERT_TRUE(until([&] { return store->editing.sessionBusy().peek(); }));
    choose(*store);
    ASSERT_TRUE(until([&] { return saving.done(); }));
    // The leave question is on screen.
    ASSERT_TRUE(store->edit(false, [](Preset& p) { p.name = "Desk"; }));
    store->editing.leave([] {});
    ASSERT_TRUE(store->editing.leaveQuestion().peek());
    choose(*store);
    EXPECT_EQ(picks, 0);
    store->editing.answerLeave(EQStore::LeaveAnswer::cancel);
    store->editing.editorClosed();
    choose(*store);
    EXPECT_EQ(picks, 1);
    EXPECT_TRUE(main.runUntil([&] { return listed().find("\"Plain\"") != std::string::npos; }));
}

// "Import…"'s dialog says what it takes, and its first filter lists korvel's own preset
// files beside the filter files: one of each and a file of another kind in the folder
// shown, the two listed.
TEST(ImportDialog, SaysWhatItTakesAndListsKorvelPresetsByDefault) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"Headphones.txt", "Mine.korvel", "notes.md"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Preamp: -3 dB\n");
    }
    QString said;
    QStringList listed;
    bool looked = false;
    QPointer<QFileDialog> dialog;
    // The folder's listing arrives from the dialog's file system model in its own time:
    // read up to a hundred times, every 50 ms, then the dialog is cancelled.
    std::function<void(int)> read = [&](int tries) {
        if (!dialog) return;
        auto* files = dialog->findChild<QAbstractItemView*>("listView");
        QStringList shown;
        if (files && files->model()) {
            const QModelIndex root = files->rootIndex();
            for (int row = 0; row < files->model()->rowCount(root); ++row)
                shown << files->model()->index(row, 0, root).data().toString();
        }
        if (shown.size() < 2 && tries > 0) {
            QTimer::singleShot(50, [&read, tries] { read(tries - 1); });
            return;
        }
        listed = shown;
        looked = true;
        static_cast<QDialog*>(dialog.data())->done(QDialog::Rejected);
    };
    // The dialog runs its own loop: it is read, then answered, from inside that loop.
    std::function<void()> look = [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QFileDialog*>(window); shown && shown->isVisible()) dialog = shown;
        if (!dialog) {
            QTimer::singleShot(20, look);
            return;
        }
        if (auto* message = dialog->findChild<QLabel*>("file-dialog.message")) said = message->text();
        dialog->setDirectory(folder.path());
        read(100);
    };
    QTimer::singleShot(0, look);
    EXPECT_FALSE(chooseFilterFile());
    ASSERT_TRUE(looked);
    EXPECT_EQ(said.toStdString(), "Choose an Equalizer APO, AutoEq or REW filter file (.txt), or a korvel preset (.korvel)");
    listed.sort();
    EXPECT_EQ(listed, QStringList({"Headphones.txt", "Mine.korvel"}));
}

// The impulse response dialog says what it takes, and takes WAV files.
TEST(ImpulseDialog, SaysWhatItTakes) {
    QString said, kinds;
    bool looked = false;
    std::function<void()> look = [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QFileDialog*>(window); shown && shown->isVisible()) dialog = shown;
        if (!dialog) {
            QTimer::singleShot(20, look);
            return;
        }
        if (auto* message = dialog->findChild<QLabel*>("file-dialog.message")) said = message->text();
        kinds = dialog->nameFilters().join(";");
        looked = true;
        static_cast<QDialog*>(dialog)->done(QDialog::Rejected);
    };
    QTimer::singleShot(0, look);
    EXPECT_FALSE(chooseImpulseFile());
    ASSERT_TRUE(looked);
    EXPECT_EQ(said.toStdString(), "Choose an impulse response (a WAV from REW, DRC, rePhase or Impulcifer)");
    EXPECT_NE(kinds.indexOf("*.wav"), -1) << kinds.toStdString();
}

}  // namespace app_commands_test
}  // namespace
}  // namespace korvel::app
