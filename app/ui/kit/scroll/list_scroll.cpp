/*
 * Gives back an empty scroll area owned by `parent`; the caller still has to set the content
 * widget.
 */
#include "app/ui/kit/scroll/list_scroll.h"

#include <QFrame>
#include <QScrollArea>

namespace korvel::app::ui {

QScrollArea* listScrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

}  // namespace korvel::app::ui
