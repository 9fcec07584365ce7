#pragma once
// A result row of the add sheet: a list row (picked while chosen) with the candidate's
// title over its kind. A typed name's title is the sentence that says how it will be
// matched; when it does not fit, only the name inside it is shortened. Main thread only.

#include <QString>

#include "app/ui/auto_presets/auto_presets_list.h"
#include "app/ui/kit/controls/rows.h"

namespace korvel::app::ui {

class FoundRow final : public ListRow {
public:
    FoundRow(AutoPresetsList::Found found, double height, QWidget* parent = nullptr);
    const AutoPresetsList::Found& found() const { return found_; }
    // The title as shown in `width` (the whole sentence when it fits).
    QString shownTitle(double width) const;

protected:
    std::optional<TextLine> paintContent(QPainter& painter, const QRectF& frame, const QColor& text,
                                         std::optional<QFont::Weight> weight, const ControlPhase& phase) override;

private:
    AutoPresetsList::Found found_;
};

}  // namespace korvel::app::ui
