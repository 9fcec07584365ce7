#pragma once
// The band inspector's title as a user sees it, for the panel's and the editor window's
// tests: a band in every region, the longest names at two-digit places, and whether the
// title is drawn whole (its text not cut, its line inside the card and clear of the
// header's controls).

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/ui/editor/selected_band_cells.h"
#include "app/ui/kit/controls/rows.h"
#include "app/ui/kit/controls/toggles.h"
#include "app/ui/kit/popup/popup_list_button.h"
#include "app/ui/kit/theme/theme.h"

namespace korvel::app::ui::testing {

struct TitledBand {
    double hz;
    const char* title;
};

// Fifteen bands in frequency order, the title each is shown with.
inline const std::vector<TitledBand>& titledBands() {
    static const std::vector<TitledBand> all = {
        {25, "Band 1 · Sub"},         {35, "Band 2 · Sub"},         {45, "Band 3 · Sub"},     {55, "Band 4 · Sub"},
        {70, "Band 5 · Bass"},        {90, "Band 6 · Bass"},        {120, "Band 7 · Bass"},   {150, "Band 8 · Bass"},
        {180, "Band 9 · Bass"},       {250, "Band 10 · Low Mids"},  {400, "Band 11 · Low Mids"},
        {1000, "Band 12 · Mids"},     {3000, "Band 13 · Presence"}, {7000, "Band 14 · Highs"}, {14000, "Band 15 · Air"}};
    return all;
}

inline QRect in(const QWidget& widget, const QWidget& ancestor) {
    return {widget.mapTo(&ancestor, QPoint(0, 0)), widget.size()};
}

inline ::testing::AssertionResult titleDrawnWhole(const BandInspector& inspector, const QString& title) {
    if (!inspector.isVisible()) return ::testing::AssertionFailure() << "no inspector for " << title.toStdString();
    if (inspector.title() != title)
        return ::testing::AssertionFailure() << "titled " << inspector.title().toStdString() << ", not " << title.toStdString();
    const QWidget& line = inspector.titleLine();
    const int needed = line.fontMetrics().horizontalAdvance(title);
    if (inspector.titleElided() || line.width() < needed)
        return ::testing::AssertionFailure() << title.toStdString() << " is cut: " << line.width() << " px for " << needed;
    const QRect drawn = in(line, inspector), card = in(inspector.card(), inspector);
    if (!inspector.rect().contains(drawn) || !card.contains(drawn))
        return ::testing::AssertionFailure() << title.toStdString() << " reaches out of the card";
    const QWidget* controls[] = {&inspector.typePicker(), &inspector.channelPicker(), &inspector.isolate(),
                                 &inspector.mute(), &inspector.removeButton()};
    // The controls' room for their focus rings may touch the line; their frames do not.
    const int reach = static_cast<int>(Theme::ControlStates::markReach);
    for (const QWidget* control : controls) {
        const QRect frame = in(*control, inspector);
        if (!card.contains(frame))
            return ::testing::AssertionFailure() << control->accessibleName().toStdString() << " reaches out of the card";
        if (drawn.intersects(frame.adjusted(reach, reach, -reach, -reach)))
            return ::testing::AssertionFailure() << title.toStdString() << " runs under " << control->accessibleName().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Whether the header's controls share the title's line.
inline bool oneLine(const BandInspector& inspector) {
    const QRect title = in(inspector.titleLine(), inspector), type = in(inspector.typePicker(), inspector);
    return title.top() < type.bottom() && type.top() < title.bottom();
}

}  // namespace korvel::app::ui::testing
