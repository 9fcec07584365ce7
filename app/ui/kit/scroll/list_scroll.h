#pragma once
// The scroll area a window's list of rows stands in: no frame, resizing its content, and
// never taking the focus itself, so the keys go to the window and its rows.

class QScrollArea;
class QWidget;

namespace korvel::app::ui {

QScrollArea* listScrollArea(QWidget* parent);

}  // namespace korvel::app::ui
