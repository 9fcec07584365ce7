#pragma once
// One row of a boxed onboarding list: a radio mark (filled while the row is the marked
// one), the title cut to one line, and a quieter text at the trailing end. A click runs
// `onClick`. Rows after the first draw a hairline above themselves; a busy row turns a
// small spinner at its trailing end. Main thread only.

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

namespace korvel::app::ui {

class RadioRow : public QWidget {
public:
    RadioRow(const QString& title, double height, bool first, QWidget* parent = nullptr);
    std::function<void()> onClick = [] {};
    void setOn(bool on);
    bool on() const { return on_; }
    void setTrailing(const QString& trailing);
    // A spinner read as `label` at the trailing end, or none.
    void setBusy(const std::optional<QString>& label);
    QWidget* spinner() const { return spinner_; }
    const QString& title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString title_, trailing_;
    bool first_;
    bool on_ = false;
    QWidget* spinner_ = nullptr;
    void placeSpinner();
};

// A rounded box in the field fill with a hairline edge, around a column of rows.
class ListBox : public QWidget {
public:
    explicit ListBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvel::app::ui
