#pragma once
// A note on a rounded wash: callout-size secondary text with its "**" parts emphasised
// (semibold, in the primary ink), and optional content under it; lines may be put above
// the text too. Main thread only.

#include <string>

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace korvel::app::ui {

class NoteBox : public QWidget {
public:
    explicit NoteBox(const std::string& markdown, QWidget* extra = nullptr, QWidget* parent = nullptr);
    // The note's text as rich text: the emphasised parts in bold spans of primary ink.
    static QString richText(const std::string& markdown, const QColor& strongInk);
    QLabel* label() const { return label_; }
    // Puts a line above the text.
    void addAbove(QWidget* line);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    QVBoxLayout* column_;
};

}  // namespace korvel::app::ui
