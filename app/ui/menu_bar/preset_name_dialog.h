#pragma once
// The question "Save Current as Preset" asks from the status menu: the name for a copy of
// the playing preset, with the preset's own name to type over. "Save" answers the text as
// typed (the menu trims it); any other ending answers nothing. Main thread only.

#include <optional>
#include <string>

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace korvel::app {

class PresetNameDialog final : public QDialog {
public:
    static constexpr int fieldWidth = 240;

    explicit PresetNameDialog(const std::string& suggested, QWidget* parent = nullptr);
    QLineEdit& field() const { return *field_; }
    QPushButton& save() const { return *save_; }
    QPushButton& cancel() const { return *cancel_; }
    // The name typed after "Save", none otherwise.
    std::optional<std::string> answer() const;

    // Asks modally, counted among korvel's open windows.
    static std::optional<std::string> ask(const std::string& suggested);

private:
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* cancel_;
};

}  // namespace korvel::app
