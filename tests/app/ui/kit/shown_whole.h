#pragma once
// Whether a label shows all of its text: its height holds the text wrapped at the width
// it has (beside a severity label's glyph), as the font measures it.

#include <QFontMetrics>

#include <gtest/gtest.h>

#include "app/ui/kit/icons/severity_label.h"

namespace korvel::app::ui::testing {

inline ::testing::AssertionResult shownWhole(const SeverityLabel& label) {
    const QMargins margins = label.contentsMargins();
    const int room = label.width() - margins.left() - margins.right() - static_cast<int>(SeverityLabel::glyph + SeverityLabel::gap);
    const QRect needed = QFontMetrics(label.font()).boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, label.text());
    const int shown = label.height() - margins.top() - margins.bottom();
    if (shown >= needed.height()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << label.text().toStdString() << "\" needs " << needed.height()
                                         << " px at " << room << " px wide, and has " << shown;
}

}  // namespace korvel::app::ui::testing
