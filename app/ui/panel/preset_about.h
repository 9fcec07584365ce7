#pragma once
// `PresetAbout`: the card in the preset bar's "About this preset" bubble: the preset's
// name as a small heading, its description, its tip with the phrases that stand for
// bands drawn as band chips in a flowing text, and the link to korvel's help. Picking a
// chip closes the bubble, selects that band and, on the panel's first page, opens the
// tweak page. To accessibility the tip's row is one text, "Tip: …", with an action per
// named band ("Band 2") that picks it as its chip does. A card taller than the bubble's
// cap scrolls. Main thread only.

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/store/sources/panel_source.h"
#include "app/ui/panel/preset_note.h"

namespace korvel::app {

class PanelModel;
namespace ui {
class HelpBubble;
}

class PresetAbout final : public QWidget {
public:
    // Reads the preset in view and its selected band, and selects a band named.
    PresetAbout(PresetNote note, const HeldView<PresetsView>& presets, const HeldView<GraphView>& graph, PanelModel* panel,
                ui::HelpBubble* bubble, int cap, QWidget* parent = nullptr);

    // The segments with every run of words cut after each space (U+0020 only).
    static std::vector<PresetNote::Segment> pieces(const std::vector<PresetNote::Segment>& segments);
    // Choosing a band reference: the bubble closes, the band is selected, and a panel on
    // screen on its first page moves to the tweak page.
    using SelectBand = std::function<void(std::optional<int>)>;
    static void pick(int band, const SelectBand& select, PanelModel* panel, ui::HelpBubble* bubble);
    static SelectBand selecting(const HeldView<PresetsView>& presets);

    QSize sizeHint() const override;

private:
    QWidget* column_;
    int cap_;
};

}  // namespace korvel::app
