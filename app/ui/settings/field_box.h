#pragma once
// A text field of the account form (and of the first-run pages) in a box of its own: a
// frameless line edit on the well's fill inside a hairline, with a ring in the accent
// around the box while the field has the keyboard, sized for its placement. The ring lies
// outside the box, so the widget keeps the controls' mark room free on every side, as the
// kit's buttons do; `box()` is the box itself. A placeholder too wide for its field is
// drawn smaller rather than cut. Main thread only.

#include <QLineEdit>
#include <QWidget>

#include "app/ui/kit/theme/theme.h"
#include "app/ui/settings/account_form_place.h"

namespace korvel::app::settings {

class FieldBox : public QWidget {
public:
    static constexpr double ringWidth = 2.5;
    static constexpr int reach = static_cast<int>(ui::Theme::ControlStates::markReach);
    // `prompt` is the placeholder and the field's accessible name.
    FieldBox(const QString& prompt, AccountFormPlace place, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QRectF box() const;
    // The box's width, the ring's room added.
    void setBoxWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitPlaceholder();
    QLineEdit* field_;
    AccountFormMeasures measures_;
};

}  // namespace korvel::app::settings
