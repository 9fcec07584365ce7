#pragma once
// `GraphLine`: the one line of small text under the panel's graph that says what the
// graph shows or what to do next: a coded tip the tips choose for the page, that the
// equaliser is off and what is heard instead, the selected band with its values ("Band 2:
// 1.5 kHz, +3.0 dB") or the tone handle the graph edits with its value ("Tone: Bass +3
// dB"), what the frequency region of the selected band does, or how to start. The sentence is a pure decision over the source (`content`); the widget draws it
// on one line, cut at the tail. Main thread only.

#include <functional>
#include <optional>

#include <QString>

#include "app/runtime/executor.h"
#include "app/store/sources/panel_source.h"
#include "app/ui/panel/ink_text.h"
#include "app/ui/panel/panel_model.h"

namespace korvel::app {

class GraphLine final : public InkText {
public:
    // With the panel's model, the line follows what the graph's clicks and holds refer to
    // and the card open on the sound page.
    GraphLine(const PanelSource& source, Executor& main, QWidget* parent = nullptr, PanelModel* model = nullptr);
    void setPage(PanelState page);

    // What the graph points at: its clicks and holds, and the sound page's open card.
    struct Points {
        ui::GraphPoints points;
        std::optional<SoundCard> open;
    };
    // The model's points, read so that a binding follows them; none without a model.
    static std::optional<Points> pointsOf(PanelModel* model);

    // What the line reads of the panel's views: the switch, the graph, the sound (its EQ
    // options), the line tips and the volume.
    struct Reads {
        std::function<bool()> enabled;
        HeldView<GraphView> graph;
        HeldView<OutputView> output;
        HeldView<TipsView> tips;
        HeldView<VolumeView> volume;
        static Reads of(const PanelSource& source) {
            return {source.enabled, source.graph, source.sound.output, source.tips, source.volume};
        }
    };

    // What the line says, and the tip whose text it is when it shows one.
    struct Content {
        QString text;
        std::optional<ShownTip> shown;
        bool operator==(const Content&) const = default;
    };

    // What the line says now, worked out once for each change of what it reads; `onSaid`
    // is called after it changed (the row around the line follows it).
    const Content& said() const { return said_; }
    std::function<void()> onSaid;
    static Content content(const Reads& source, PanelState page, const std::optional<Points>& points = std::nullopt);
    static Content content(const PanelSource& source, PanelState page, const std::optional<Points>& points = std::nullopt) {
        return content(Reads::of(source), page, points);
    }
    // The sentence for the page.
    static QString sentence(const PanelSource& source, PanelState page, const std::optional<Points>& points = std::nullopt) {
        return content(source, page, points).text;
    }
    // Whether a tip shown on the line warns: a standing line tip (no show limit) other than
    // the count of tipped bands.
    static bool warns(const std::optional<ShownTip>& shown);
    // "Band 2: 1.5 kHz, +3.0 dB" for the selected band (numbered in display order); none
    // without a selected band of the preset.
    static std::optional<QString> band(const Reads& source);
    // The line for what the graph edits: the band line while it edits bands; while it
    // edits the tone (a tone point held or clicked last, else the tone card open on the
    // sound page, tone handles being shown), "Tone: " with the handle's part and value,
    // none when the handle pointed at is not shown.
    static std::optional<QString> edited(const Reads& source, const Points& points, PanelState page);
    // What the region of the selected band does; for a 10-band preset without one, how
    // its faders work; else none.
    static std::optional<QString> character(const std::optional<Preset>& preset, std::optional<int> selected);
    // The line while nothing is edited.
    static QString quiet(const std::optional<Preset>& preset, std::optional<int> selected, PanelState page);

private:
    void refresh();
    Reads source_;
    PanelModel* model_;
    PanelState page_ = PanelState::glance;
    Content said_;
    bool saidOnce_ = false;
};

}  // namespace korvel::app
