#pragma once
// The e-mailed code as six tiles of one digit each, typed into a text field that lies
// invisibly over them: a click anywhere on the tiles gives it the keyboard, and a ring
// marks the tile the next digit goes to while it has it. Typing, pasting and deleting all
// edit the field; the owner keeps the digits. Main thread only.

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <QLineEdit>
#include <QWidget>

namespace korvel::app::ui {

class CodeTiles : public QWidget {
public:
    static constexpr int count = 6;
    CodeTiles(const std::string& code, QWidget* parent = nullptr);
    // Told each edit of the field; the owner answers with the digits it kept.
    std::function<std::string(const std::string&)> typed = [](const std::string& text) { return text; };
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
    QLineEdit* field_;
};

}  // namespace korvel::app::ui
