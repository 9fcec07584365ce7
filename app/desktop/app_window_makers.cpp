/*
 * Builds the table of window makers by starting from the plain shells and replacing five entries
 * with lambdas that construct the real widgets. No window is built here, only when a maker is
 * called. The editor gets its inner parts in the same deferred way, through callbacks that make a
 * widget for the parent they are given.
 */
#include "app/desktop/app_window_makers.h"

#include "app/store/sources/panel_source.h"
#include "app/ui/auto_presets/auto_presets_window.h"
#include "app/ui/editor/editor_window.h"
#include "app/ui/manage_presets/manage_presets_window.h"
#include "app/ui/measure_room/measure_room_window.h"
#include "app/ui/panel/advice_line.h"
#include "app/ui/panel/graphic_controls.h"
#include "app/ui/panel/level_safety_row.h"
#include "app/ui/panel/sound_card_view.h"
#include "app/ui/settings/settings_window.h"

namespace korvel::app {

KeptWindows::Makers appWindowMakers(Executor& main, std::function<PanelSource()> panel, std::shared_ptr<Defaults> defaults) {
    KeptWindows::Makers makers = KeptWindows::Makers::shells();
    // The lambdas below outlive this call and hold only this pointer, so the executor must live as
    // long as the makers and the editor windows that keep their callbacks.
    Executor* on = &main;
    makers.editor = [on, panel](EditorSource source, Defaults& kept) -> std::unique_ptr<QWidget> {
        // Both views are copied out before `source` is moved into the window; taken afterwards,
        // they would come from a moved-from object.
        const HeldView<PluginCardsView> cards = source.cards;
        const HeldView<GraphView> graph = source.graph;
        auto window = std::make_unique<ui::EditorWindow>(std::move(source), *on, kept);
        // The picked sound card's controls are the panel's card for it.
        window->cardView = [on, cards](SoundCard card, QWidget* parent) -> QWidget* {
            return new SoundCardView(card, cards, *on, parent);
        };
        // A 10-band preset is edited on the panel's faders; the advice is the editor's own.
        window->graphicView = [on, graph](QWidget* parent) -> QWidget* { return new GraphicControls(graph, *on, parent); };
        window->adviceView = [on, panel](QWidget* parent) -> QWidget* {
            return new AdviceLine(panel(), TipSurface{TipSurface::Kind::editor, {}}, *on, parent);
        };
        // The footer's preamp and limiter row is the panel's.
        window->levelView = [on, panel](QWidget* parent) -> QWidget* { return new LevelSafetyRow(panel(), *on, parent, true); };
        return window;
    };
    makers.managePresets = [on](HeldView<ManagePresetsView> source) -> std::unique_ptr<QWidget> {
        return std::make_unique<ui::ManagePresetsWindow>(std::move(source), *on);
    };
    makers.autoPresets = [on](HeldView<AutoPresetsSource> source) -> std::unique_ptr<QWidget> {
        return std::make_unique<ui::AutoPresetsWindow>(std::move(source), *on);
    };
    makers.measureRoom = [on](MeasureRoomSource source) -> std::unique_ptr<QWidget> {
        // A source without a session gives a null pointer instead of a window, so the caller has
        // to check the result.
        if (!source.session) return nullptr;
        return std::make_unique<MeasureRoomWindow>(std::move(source), *on);
    };
    // The `Defaults&` passed in is ignored: the window gets the captured shared pointer, which
    // also keeps that object alive while the maker exists.
    makers.settings = [on, defaults](SettingsSource source, SettingsTab tab, Defaults&) -> std::unique_ptr<QWidget> {
        return std::make_unique<settings::SettingsWindow>(std::move(source), tab, defaults, *on);
    };
    return makers;
}

}  // namespace korvel::app
