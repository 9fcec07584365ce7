#pragma once
// One look for warnings and errors across the application: the warning or error glyph in
// its own colour, then the message in the ink its owner chose. Accessibility reads the
// message alone.

#include <QString>
#include <QWidget>

#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui {

enum class Severity { warning, error };

class SeverityLabel : public QWidget {
public:
    static constexpr double glyph = 14, gap = 6;

    SeverityLabel(QString text, Severity severity, Theme::Swatch ink = Theme::ink, QWidget* parent = nullptr);
    void setText(QString text);
    void setSeverity(Severity severity);
    // How many lines the message may wrap onto (0: as many as it needs); the last one shown
    // is cut at its tail. One line by default.
    void setLines(int lines);
    const QString& text() const { return text_; }
    Severity severity() const { return severity_; }
    // The glyph's colour in an appearance.
    static QColor glyphColour(Severity severity, Appearance appearance);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return lines_ != 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Severity severity_;
    Theme::Swatch ink_;
    int lines_ = 1;
};

}  // namespace korvel::app::ui
