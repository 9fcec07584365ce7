#include "app/ui/panel/panel_layout.h"

#include "app/ui/panel/panel_column.h"

namespace korvel::app {

PanelLayout::Plan PanelLayout::plan(const Content& content) {
    Plan plan;
    const int apps = content.apps ? content.apps->rest + content.apps->list : 0;
    int pinned = content.fixed + content.volume + content.divider + apps;
    // What the page must show beside the rest: the tweak page all of itself, the sound
    // page its two closed cards, any other page nothing (the face itself must fit).
    int rows = 0;
    for (int row : content.rows) rows += row;
    const bool wants = content.tweak || !content.rows.empty();
    const int need = content.tweak ? content.page : rows;
    if (content.room) {
        const int lack = need - (*content.room - pinned);
        if (lack > 0) {
            if (content.apps && content.apps->list - lack >= content.apps->row) {
                plan.listRoom = content.apps->list - lack;
                pinned -= lack;
            } else if (wants) {
                plan.bottom = false;
                pinned = content.fixed;
            } else if (content.apps && content.apps->list > content.apps->row) {
                // The first page keeps its bottom stack: the list gives what it can, and
                // the whole face scrolls for the rest.
                plan.listRoom = content.apps->row;
                pinned -= content.apps->list - content.apps->row;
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
