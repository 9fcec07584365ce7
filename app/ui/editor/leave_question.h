#pragma once
// `LeaveQuestion`: the small sheet that asks, over the editor, what becomes of unsaved
// edits before the editor is left: "Save" (Return), "Discard" (Ctrl+D) or "Cancel"
// (Escape). The first answer disables every button and sets a spinner turning at the
// sheet's top-trailing corner; the sheet stays until its owner closes it, once the store
// has dealt with the answer. While the store saves or discards for another reason the
// buttons wait too. Main thread only.

#include <functional>
#include <string>

#include <QDialog>

namespace korvel::app::ui {

class ActionButton;
class Spinner;

class LeaveQuestion final : public QDialog {
public:
    enum class Answer { save, discard, cancel };
    static constexpr int width = 260, padding = 20;

    // `busy`: whether a save or discard runs now; `answer`: told the user's answer, once.
    LeaveQuestion(const std::string& name, std::function<bool()> busy, std::function<void(Answer)> answer,
                  QWidget* parent = nullptr);

    // The question's title: "Save changes to “Name”?".
    QString text() const;
    ActionButton& saveButton() const { return *save_; }
    ActionButton& discardButton() const { return *discard_; }
    ActionButton& cancelButton() const { return *cancel_; }
    Spinner& spinner() const { return *spinner_; }
    bool answered() const { return answered_; }
    // Reads `busy` again: the buttons wait and the spinner turns while it is true.
    void follow();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Closing by the window's own means counts as "Cancel".
    void reject() override;

private:
    void give(Answer answer);

    std::function<bool()> busy_;
    std::function<void(Answer)> answer_;
    QString title_;
    ActionButton* save_;
    ActionButton* discard_;
    ActionButton* cancel_;
    Spinner* spinner_;
    bool answered_ = false;
};

}  // namespace korvel::app::ui
