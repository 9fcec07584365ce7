#pragma once
// The small drawn pieces of the Measure Room window: the thin bar that shows a fraction,
// the microphone picture and the calibration drop zone (the note box is the kit's). Main
// thread only.

#include <functional>
#include <optional>
#include <string>

#include <QLabel>
#include <QWidget>

#include "app/ui/kit/controls/note_box.h"

namespace korvel::app::ui {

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
