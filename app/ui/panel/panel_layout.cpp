#include "app/ui/panel/panel_layout.h"

#include "app/ui/panel/panel_column.h"

namespace korvel::app {

PanelLayout::Plan PanelLayout::plan(const Content& content) {
    Plan plan;
    const int apps = content.apps ? content.apps->rest + content.apps->list : 0;
    int pinned = content.fixed + content.volume + content.divider + apps;
    if (content.tweak && content.room) {
        const int lack = content.page - (*content.room - pinned);
        if (lack > 0) {
            if (content.apps && content.apps->list - lack >= content.apps->row) {
                plan.listRoom = content.apps->list - lack;
                pinned -= lack;
            } else {
                plan.bottom = false;
                pinned = content.fixed;
            }
        }
    }
    std::vector<PanelPart> parts{{PanelPart::Kind::pinned, pinned}, {PanelPart::Kind::scroll, content.page}};
    for (int row : content.rows) parts.push_back({PanelPart::Kind::row, row});
    plan.pageArea = PanelColumn::heights(content.room, parts)[1];
    plan.column = pinned + plan.pageArea;
    plan.wholeScrolls = PanelColumn::wholeScrolls(content.room, plan.column);
    return plan;
}

}  // namespace korvel::app
