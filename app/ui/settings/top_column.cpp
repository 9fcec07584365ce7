#include "app/ui/settings/top_column.h"

#include <algorithm>

namespace korvel::app::settings {

void TopColumn::setGeometry(const QRect& room) {
    // Less room than the rows need squeezes them as any column would; more is left below.
    const int needed = hasHeightForWidth() ? heightForWidth(room.width()) : sizeHint().height();
    QVBoxLayout::setGeometry(QRect(room.topLeft(), QSize(room.width(), std::min(room.height(), needed))));
}

}  // namespace korvel::app::settings
