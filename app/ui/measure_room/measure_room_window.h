#pragma once
// The Measure Room window: the user measures their speakers in the room with a
// microphone in four steps (set up, place the microphone, two runs, the result) and
// uses the correction it proposes or saves it as a preset. It shows the pages of its own
// `MeasureRoom` model over the store's `MeasureRoomSource`, a page per screen, with a
// footer of the step and its buttons. A run never goes on unseen: closing the window,
// or the application being hidden during a run, stops it; Escape stops a run and closes
// the window on any other page; Return presses the footer's main button. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/measurement/measure_room.h"
#include "app/runtime/executor.h"
#include "app/runtime/task.h"
#include "app/store/sources/measure_room_source.h"

class QGridLayout;
class QVBoxLayout;

namespace korvel::app {

namespace ui {
class ActionButton;
class PopUpListButton;
}

class MeasureRoomWindow final : public QWidget {
public:
    MeasureRoomWindow(MeasureRoomSource source, Executor& main, std::shared_ptr<MicPermission> permission = nullptr,
                      QWidget* parent = nullptr);
    ~MeasureRoomWindow() override;

    MeasureRoom& model() { return *model_; }
    // Asks for a calibration file (a file dialog by default); none when cancelled.
    std::function<std::optional<std::string>()> chooseFile;
    // Reads a calibration file and hands it to the model.
    void read(const std::string& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Hidden during a run (not minimised), the window closes, which stops the run.
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int kWidth = 400;
    void run(Task<void> task);
    void fit();
    void showPage(MeasureRoom::Screen screen);
    QWidget* setUp();
    // The set-up page's parts: the grid of choices, the notes under it, and what they show.
    struct SetUpParts;
    QGridLayout* setUpGrid(SetUpParts& parts);
    ui::PopUpListButton* microphonePicker();
    void addSetUpNotes(QVBoxLayout* col, SetUpParts& parts);
    void showSetUp(const SetUpParts& parts);
    QWidget* place();
    QWidget* measuring();
    QWidget* result();
    QWidget* unreliable();
    QWidget* stopped();
    QWidget* footer();
    QWidget* choices(bool useToo);
    // "Result" with the confidence tag, when there is a confidence.
    void resultHeading(QWidget* page, QVBoxLayout* col);
    std::string outputName();

    MeasureRoomSource source_;
    Executor& main_;
    std::unique_ptr<MeasureRoom> model_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Job> jobs_;
    QVBoxLayout* root_ = nullptr;
    QWidget* page_ = nullptr;
    QWidget* footer_ = nullptr;
    ui::ActionButton* main_button_ = nullptr;
    bool closing_ = false;
};

}  // namespace korvel::app
