#pragma once
// The small drawn pieces of the Measure Room window: the note box (its strongly
// emphasised "**" parts in primary ink, semibold), the thin bar that shows a fraction,
// the microphone picture and the calibration drop zone. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include <QLabel>
#include <QWidget>

namespace korvel::app::ui {

// A note on a rounded wash: callout-size secondary text with its "**" parts emphasised,
// and optional content under it.
class NoteBox : public QWidget {
public:
    explicit NoteBox(const std::string& markdown, QWidget* extra = nullptr, QWidget* parent = nullptr);
    // The note's text as rich text: the emphasised parts in bold spans of primary ink.
    static QString richText(const std::string& markdown, const QColor& strongInk);
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
};

// A capsule 4 pt high, filled to a fraction from its leading edge.
class TrackBar : public QWidget {
public:
    explicit TrackBar(QWidget* parent = nullptr);
    // Clamped to 0…1; not a number counts as 0.
    void setFraction(double value);
    double fraction() const { return fraction_; }
    static double clamped(double value);
    QSize sizeHint() const override { return {100, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
};

// A circle of the well's colour with the accent capsule of a microphone in its middle.
class MicPicture : public QWidget {
public:
    explicit MicPicture(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The dashed zone that takes a calibration file: a click asks for one, a dropped file
// is taken (the first of several). Disabled clicks do nothing; drops are still taken.
class DropZone : public QWidget {
public:
    DropZone(std::function<void()> choose, std::function<void(const std::string& path)> dropped, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    bool dropping() const { return dropping_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::function<void()> choose_;
    std::function<void(const std::string&)> dropped_;
    QString text_;
    bool dropping_ = false;
};

}  // namespace korvel::app::ui
