#pragma once
// `GraphView`: what a response graph reads of the store and the commands it sends: the
// preset shown (the compared one while compare is held, else the draft), what its curves
// are computed with, the band selection and solo, and the band drag protocol (hold at the
// press, aimed edits while the drag lives, end), Sweep Tune's drafted bells with the edit
// that moves one, and the editor's equaliser switch and spectrum hold. `EditorView`: the
// preset editor window's own reads and commands (the output's name, save, import, the
// settings window). `EditorSource`: the views the editor holds, the graph's plus the
// presets view (undo and redo, compare, the edit session and its closing, the leave
// question), the sound cards, the tips and its own. Manage Presets has its own
// `ManagePresetsView` (manage_presets_source.h). The views are the store's, held through
// `HeldView`: once the store is gone they are not called (code that may run late asks
// `live()`). Reads are observed (see `PresetsView`). Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/store/window_choices.h"
#include "app/store/response_curves.h"
#include "app/store/sources/presets_source.h"
#include "app/store/sources/held_view.h"
#include "app/store/sources/sound_card_source.h"
#include "app/store/sources/tips_source.h"
#include "app/store/tip_windows.h"
#include "app/wire/clipping.h"
#include "app/wire/edit_session.h"
#include "app/wire/preset.h"
#include "app/wire/preset_export.h"
#include "app/wire/sweep_tune.h"
#include "app/wire/tone.h"

namespace korvel::app {

// The daemon's clipping report as a graph marks it: the loudest boost's region (none: no
// boost to point at), the report's hold and the seconds since the last clip when read.
struct ClipShown {
    std::optional<BoostRegion> region;
    std::optional<std::int64_t> holdMs;
    double since = 0;
    bool operator==(const ClipShown&) const = default;
};

// Every read answers none (or nothing) when there is nothing to answer, and a command
// with nothing to act on does nothing.
class GraphView {
public:
    using GraphColours = WindowChoices::GraphColours;

    // Reads.
    virtual std::optional<Preset> draft() = 0;
    // What the band controls show: while a band is dragged on a graph, the draft as it was
    // when the drag began (which may be none), else the draft; and the band to show for an
    // index, the dragged band's live readout while it moves. The graph itself draws the
    // live draft.
    virtual std::optional<Preset> inView() = 0;
    virtual std::optional<Band> shownBand(int band) = 0;
    virtual std::optional<Preset> comparing() = 0;  // the preset played while compare is held
    virtual double sampleRate() = 0;                // Hz, of the output (48 kHz without one)
    virtual bool matched() = 0;
    virtual bool enabled() = 0;  // the equaliser is on
    virtual GraphColours graphColours() = 0;
    virtual std::optional<int> selectedBand() = 0;
    virtual std::optional<int> soloBand() = 0;
    virtual std::vector<int> bandOrder() = 0;  // the draft's bands in display order
    virtual std::vector<PluginCurve> pluginCurves() = 0;
    virtual std::int64_t switchCount() = 0;
    virtual std::int64_t sessionStarts() = 0;
    // The draft the last preset switch left (counted by `switchCount`), and the version of
    // the draft's preset the daemon's newer one replaced (counted by `followCount`): the
    // graph moves from them. None: the graph jumps.
    virtual std::optional<Preset> previousDraft() = 0;
    virtual std::int64_t followCount() = 0;
    virtual std::optional<Preset> followedFrom() = 0;
    // The live spectrum's band levels to draw (empty: none), and what the graph tells the
    // feed: a drawing of these levels at a time (seconds of uptime), and whether it is on
    // screen.
    virtual std::vector<double> spectrumBins() = 0;
    virtual void spectrumDrew(const std::vector<double>& bins, double at) = 0;
    virtual void spectrumViewShown(bool shown) = 0;
    // The curve Sweep Tune's unsaved bells would give, with its name; none without one.
    virtual std::optional<ResponsePreview> sweepPreview() = 0;
    // The tone plugin: its settings (none: no tone handles), whether it is bypassed, which
    // fields it knows, and whether a Sweep Tune session runs (no tone handles then).
    virtual std::optional<ToneSettings> tone() = 0;
    virtual bool toneBypassed() = 0;
    virtual bool toneKnows(ToneSettings::Field field) = 0;
    virtual bool sweepTuneActive() = 0;
    // Sweep Tune's drafted bells while its session is active (none otherwise), and whether
    // a phone has taken the session over (its bells are drawn then, not moved).
    virtual std::vector<SweepTuneBell> sweepBells() = 0;
    virtual bool sweepTuneDelegated() = 0;
    // The highest frequency the session lets a bell take on this output (Hz); none: 20 kHz.
    virtual std::optional<double> sweepTopHz() = 0;
    // While the daemon clips and the panel is open; none otherwise.
    virtual std::optional<ClipShown> clipping() = 0;
    // Whether edits are unsaved, as they were when a running band drag began.
    virtual bool unsavedInView() = 0;
    // A band drag runs and the pointer that held it is up: the drag may end.
    virtual bool dragLetGo() = 0;
    // The warning a band tip gives for a band of the preset on screen (message, detail),
    // none when no tip fires for it.
    virtual std::optional<std::pair<std::string, std::string>> bandWarning(int band) = 0;

    // Commands.
    virtual void selectBand(std::optional<int> band) = 0;
    // Moves the band selection `step` rows through `bandOrder`, without wrapping around.
    virtual void selectListedBand(int step) = 0;
    virtual void unsolo() = 0;
    // One edit of the draft; false when nothing was edited.
    virtual bool edit(bool grouped, const std::function<void(Preset&)>& change) = 0;
    // A new band at the frequency with the gain, selected.
    virtual void addBand(double frequency, double gain) = 0;
    // The band drag, one road from press to release: `holdForDrag` at the press takes the
    // draft as it is for `owner`; each step is a `dragEdit` aimed at `target` and made as
    // part of that drag (grouped into one undo step); each frame asks `dragLive` whether the
    // drag still holds (`lettingGo`: the pointer is up) and reports `dragFrame`; `endDrag`
    // lets it go.
    virtual void holdForDrag(int band, const void* owner) = 0;
    virtual bool dragEdit(const std::optional<EditTarget>& target, const void* owner,
                          const std::function<void(Preset&)>& change) = 0;
    virtual bool dragLive(const void* owner, bool lettingGo) = 0;
    virtual void dragFrame() = 0;
    virtual void endDrag() = 0;
    // Switches the equaliser on or off.
    virtual void setEnabled(bool on) = 0;
    // The editor holds the live spectrum while it is on screen.
    virtual void holdSpectrum(bool on) = 0;
    // Writes the tone plugin's settings, whole; the store sends the newest.
    virtual void setTone(const ToneSettings& tone) = 0;
    // Moves one drafted Sweep Tune bell to a gain (dB) and frequency (Hz), its Q kept; the
    // session sends it in the background and its next state brings the bell there.
    virtual void editSweepBell(std::int64_t bell, double gain, double frequency) = 0;
    // Freezes the band order while a band moves (none: follows the frequencies again).
    virtual void holdOrder(std::optional<std::vector<int>> order) = 0;
    // The band inspector's: plays a band alone or ends its solo; removes a band (its own
    // undo step).
    virtual void toggleSolo(int band) = 0;
    virtual void removeBand(int band) = 0;

protected:
    ~GraphView() = default;
};

// What the editor window reads and sends beyond the presets, graph, cards and tips views.
// Compare, its hold and the window's closing are the presets view's.
class EditorView {
public:
    // The output's name, which the title shows after the preset's; none without one.
    virtual std::optional<std::string> outputName() = 0;
    // Saves the edits of the session that runs now.
    virtual void save() = 0;
    // Whether a file can be imported from here (the window disables its import without),
    // and asking for a filter or preset file and importing it.
    virtual bool canImport() = 0;
    virtual void importFile() = 0;
    // Opens the settings window on a tab.
    virtual void openSettings(SettingsTab tab) = 0;

protected:
    ~EditorView() = default;
};

struct EditorSource {
    HeldView<PresetsView> presets;
    HeldView<GraphView> graph;
    // The Plugins side: the sound cards' rows and the picked card's controls.
    HeldView<PluginCardsView> cards;
    // The line tips, the reports of tips drawn on screen and the window's tip opening.
    HeldView<TipsView> tips;
    HeldView<EditorView> editor;
};

}  // namespace korvel::app
