#pragma once
// The e-mailed code as six tiles of one digit each, typed into a text field that lies
// invisibly over them: a click anywhere on the tiles gives it the keyboard, and a ring
// marks the tile the next digit goes to while it has it. Typing, pasting and deleting all
// edit the field; the owner keeps the digits. Return in the field runs `submit`. The
// tiles are sized for their placement. Main thread only.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <QLineEdit>
#include <QWidget>

#include "app/ui/settings/account_form_place.h"

namespace korvel::app::settings {

class CodeTiles : public QWidget {
public:
    static constexpr int count = 6;
    static constexpr double gap = ui::Theme::Space::tight;
    static constexpr double ringWidth = 2.5;
    // The room the widget keeps around the tiles for the ring, on every side.
    static constexpr int ringRoom = 3;
    CodeTiles(const std::string& code, AccountFormPlace place, QWidget* parent = nullptr);
    // Told each edit of the field; the owner answers with the digits it kept.
    std::function<std::string(const std::string&)> typed = [](const std::string& text) { return text; };
    // Told when Return is pressed in the field.
    std::function<void()> submit;
    QLineEdit* field() const { return field_; }
    // The tiles' digits: the first six characters of the code, none past its end.
    static std::array<std::optional<char>, count> digits(const std::string& code);
    // The code read out one character at a time ("1 2 3").
    static QString spoken(const QString& code);
    // The tile the ring is on, none without the keyboard or with a full code.
    std::optional<int> ring() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::string code_;
    AccountFormMeasures measures_;
    QLineEdit* field_;
    // The tile `index` within the widget, which keeps room around the tiles for the ring.
    QRectF tile(int index) const;
};

}  // namespace korvel::app::settings
