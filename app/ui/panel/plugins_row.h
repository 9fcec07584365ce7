#pragma once
// `PluginsRow`: the panel's plugins row, a part of its own between the editor's pinned
// block and the page area. On the first page it is the raised "Plugins" row, with how many
// sound cards are on, and opens the sound page; on the sound page it is the page's back
// header, back to the first page. The editing page has no such row. Main thread only.

#include <QWidget>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class BackHeader;

namespace ui {
class ListRow;
}

class PluginsRow final : public QWidget {
public:
    PluginsRow(const PanelSource& source, PanelModel& model, Executor& main, QWidget* parent = nullptr);
    // Shows the row for a page (the first page's row, or the sound page's back header),
    // crossfading from one to the other when asked to animate.
    void setPage(PanelState page, bool animate = false);
    // The first page's row and the sound page's back header, each with its margins.
    QWidget& firstFace() const { return *first_; }
    QWidget& soundFace() const { return *sound_; }
    ui::ListRow& plugins() const { return *plugins_; }
    BackHeader& back() const { return *back_; }
    // "3 on" on the row before its chevron, empty when no card is on.
    QString onLine() const;

private:
    QWidget* first_;
    ui::ListRow* plugins_;
    QWidget* sound_;
    BackHeader* back_;
};

}  // namespace korvel::app
