#pragma once
// `GraphSource`: what a response graph reads of the store and the commands it sends: the
// preset shown (the compared one while compare is held, else the draft), what its curves
// are computed with, the band selection and solo, and the band drag protocol (hold at the
// press, aimed edits while the drag lives, end), and Sweep Tune's drafted bells with the
// edit that moves one. `EditorSource`: the preset editor
// window's, the graph's plus the presets source (undo and redo, the edit session, the
// leave question) and the editor's own commands (save, hold-to-compare, closing, the
// equaliser switch, import). Manage Presets has its own `ManagePresetsView`
// (manage_presets_source.h). Made by the store; once the store is gone every read answers
// nothing and every command does nothing. Reads are observed (see `PresetsView`). Main
// thread only.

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

struct GraphSource {
    using GraphColours = WindowChoices::GraphColours;

    // Reads.
    std::function<std::optional<Preset>()> draft;
    // What the band controls show: while a band is dragged on a graph, the draft as it was
    // when the drag began (which may be none), else the draft; and the band to show for an
    // index, the dragged band's live readout while it moves. The graph itself draws the
    // live draft.
    std::function<std::optional<Preset>()> inView;
    std::function<std::optional<Band>(int band)> shownBand;
    // `inView` when set, else the draft.
    std::optional<Preset> presetInView() const {
        if (inView) return inView();
        return draft ? draft() : std::nullopt;
    }
    std::function<std::optional<Preset>()> comparing;  // the preset played while compare is held
    std::function<double()> sampleRate;                // Hz, of the output (48 kHz without one)
    std::function<bool()> matched;
    std::function<bool()> enabled;                     // the equaliser is on
    std::function<GraphColours()> graphColours;
    std::function<std::optional<int>()> selectedBand;
    std::function<std::optional<int>()> soloBand;
    std::function<std::vector<int>()> bandOrder;       // the draft's bands in display order
    std::function<std::vector<PluginCurve>()> pluginCurves;
    std::function<std::int64_t()> switchCount;
    std::function<std::int64_t()> sessionStarts;
    // The draft the last preset switch left (counted by `switchCount`), and the version of
    // the draft's preset the daemon's newer one replaced (counted by `followCount`): the
    // graph moves from them. Unset: the graph jumps.
    std::function<std::optional<Preset>()> previousDraft;
    std::function<std::int64_t()> followCount;
    std::function<std::optional<Preset>()> followedFrom;
    // The live spectrum's band levels to draw (empty: none), and what the graph tells the
    // feed: a drawing of these levels at a time (seconds of uptime), and whether it is on
    // screen. Unset: no spectrum.
    std::function<std::vector<double>()> spectrumBins;
    std::function<void(const std::vector<double>&, double at)> spectrumDrew;
    std::function<void(bool)> spectrumViewShown;
    // The curve Sweep Tune's unsaved bells would give, with its name; none without one.
    std::function<std::optional<ResponsePreview>()> sweepPreview;
    // The tone plugin: its settings, whether it is bypassed, which fields it knows, and
    // whether a Sweep Tune session runs (no tone handles then). Unset: no tone handles.
    std::function<std::optional<ToneSettings>()> tone;
    std::function<bool()> toneBypassed;
    std::function<bool(ToneSettings::Field)> toneKnows;
    std::function<bool()> sweepTuneActive;
    // Sweep Tune's drafted bells while its session is active (none otherwise), and whether
    // a phone has taken the session over (its bells are drawn then, not moved). Unset: none.
    std::function<std::vector<SweepTuneBell>()> sweepBells;
    std::function<bool()> sweepTuneDelegated;
    // The highest frequency the session lets a bell take on this output (Hz); unset or
    // unknown: 20 kHz.
    std::function<std::optional<double>()> sweepTopHz;
    // While the daemon clips and the panel is open; none otherwise. Unset: never marked.
    std::function<std::optional<ClipShown>()> clipping;

    // Commands.
    std::function<void(std::optional<int>)> selectBand;
    // Moves the band selection `step` rows through `bandOrder`, without wrapping around.
    std::function<void(int step)> selectListedBand;
    std::function<void()> unsolo;
    // One edit of the draft; false when nothing was edited.
    std::function<bool(bool grouped, const std::function<void(Preset&)>&)> edit;
    // An edit aimed at `target`, made as a step of the drag `owner` runs (grouped).
    std::function<bool(const std::optional<EditTarget>& target, const void* owner,
                       const std::function<void(Preset&)>&)>
        dragEdit;
    // A new band at the frequency with the gain, selected.
    std::function<void(double frequency, double gain)> addBand;
    // The band drag: taken at the press, asked each frame whether it lives, ended.
    std::function<void(int band, const void* owner)> holdForDrag;
    std::function<bool(const void* owner, bool lettingGo)> dragLive;
    std::function<void()> dragFrame;
    std::function<void()> endDrag;
    // Writes the tone plugin's settings, whole; the store sends the newest.
    std::function<void(const ToneSettings&)> setTone;
    // Moves one drafted Sweep Tune bell to a gain (dB) and frequency (Hz), its Q kept; the
    // session sends it in the background and its next state brings the bell there.
    std::function<void(std::int64_t bell, double gain, double frequency)> editSweepBell;
    // Freezes the band order while a band moves (none: follows the frequencies again).
    std::function<void(std::optional<std::vector<int>>)> holdOrder;
    // The band inspector's: plays a band alone or ends its solo; removes a band (its own
    // undo step); the warning a band tip gives for a band of the preset on screen (message,
    // detail), none when no tip fires for it. Unset: not offered.
    std::function<void(int band)> toggleSolo;
    std::function<void(int band)> removeBand;
    std::function<std::optional<std::pair<std::string, std::string>>(int band)> bandWarning;
};

struct EditorSource {
    HeldView<PresetsView> presets;
    GraphSource graph;
    // The Plugins side: the sound cards' rows and the picked card's controls.
    HeldView<PluginCardsView> cards;
    // The line tips, the reports of tips drawn on screen and the window's tip opening.
    HeldView<TipsView> tips;

    // Reads.
    std::function<bool()> canCompare;
    // Whether edits are unsaved, as they were when a running band drag began.
    std::function<bool()> unsaved;
    std::function<std::optional<std::string>()> outputName;

    // Commands. Unset ones do nothing (the window disables what they would drive).
    std::function<void()> save;  // saves the edits of the session that runs now
    std::function<void()> holdCompare;
    std::function<void()> releaseCompare;
    std::function<void()> closed;  // the window closed: compare, solo, drags and the session end
    std::function<void(bool)> setEnabled;  // switches the equaliser on or off
    std::function<void()> importFile;      // asks for a filter or preset file and imports it
    // The settings window on a tab.
    std::function<void(SettingsTab)> openSettings;
    // The editor holds the live spectrum while it is on screen.
    std::function<void(bool)> holdSpectrum;
    // A band drag runs and the pointer that held it is up: the drag may end.
    std::function<bool()> dragLetGo;
};

}  // namespace korvel::app
