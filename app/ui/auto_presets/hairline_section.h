#pragma once
// A section of the Auto Presets window with a hairline over its top edge, as wide as the
// section, in the hairline swatch of the appearance it is drawn in. Main thread only.

#include <QWidget>

namespace korvel::app::ui {

class HairlineSection : public QWidget {
public:
    explicit HairlineSection(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvel::app::ui
