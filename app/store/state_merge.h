#pragma once
// `StateMerge`: what the daemon's state, its events and its preset lists do to the store's
// domains. A state snapshot is merged field by field (the switch held while the user's own
// switch is on its way, the plugin settings held while their writes are, the selection
// followed only while no edit is unsaved); a preset list replaces the shown one with the
// unsaved draft kept in its place; an event is dispatched to the domain it concerns. It
// keeps the merge's revisions and holds, the list event held for the save in flight
// (see `ListEcho`), and the waits for a list of the current connection. The connection loop
// reads; this merges what it read. Main thread only.

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/observed.h"
#include "app/runtime/task.h"
#include "app/store/domains/saves_listener.h"
#include "app/store/held_selection.h"
#include "app/store/list_echo.h"
#include "app/store/preset_list_reader.h"
#include "app/store/store_services.h"
#include "app/store/store_shared.h"
#include "app/wire/device_status.h"
#include "app/wire/preset.h"
#include "app/wire/preset_list.h"
#include "app/wire/state.h"

namespace korvel::app {

class AppsDomain;
class BandSolo;
class CompareHold;
class ContextDomain;
class DragHolder;
class EditingDomain;
class HeadphonesDomain;
class HealthDomain;
class LevelsDomain;
class MeasurementsDomain;
class NoticesDomain;
class PlaybackDomain;
class PluginsDomain;
class PresetsDomain;
class RemoteDomain;
class SoundDomain;
class SyncDomain;
class VolumeDomain;

class PresetFollowing;

class StateMerge : public SavesListener {
public:
    // The domains a merge writes.
    struct Domains {
        PresetsDomain& presets;
        EditingDomain& editing;
        CompareHold& compare;
        BandSolo& solo;
        SoundDomain& sound;
        PluginsDomain& plugins;
        HeadphonesDomain& headphones;
        MeasurementsDomain& measurements;
        LevelsDomain& levels;
        VolumeDomain& volumes;
        AppsDomain& apps;
        RemoteDomain& remotes;
        PlaybackDomain& playback;
        SyncDomain& syncs;
        ContextDomain& context;
        NoticesDomain& notices;
        HealthDomain& health;
        PresetFollowing& following;
    };
    // The drag, and what the connection loop does for an event that did not decode and for
    // a full re-read.
    struct Around {
        DragHolder& drag;
        std::function<void(const std::string& name, const std::exception& error)> unreadable;
        std::function<void()> resync;
    };
    StateMerge(StoreShared& shared, Domains domains, Around around);
    // How the store follows the daemon's presets (see `PresetFollowing`).
    const PresetFollowing& following() const { return d_.following; }
    StateMerge(const StateMerge&) = delete;
    StateMerge& operator=(const StateMerge&) = delete;

    // Revisions and holds of the merge.
    std::optional<HeldSelection> engineSelected;  // the daemon's selection, last reported
    std::optional<HeldSelection> heldSelection;   // not followed: an edit is unsaved
    std::int64_t stateRevision = -1;
    std::int64_t listRevision = -1;
    std::int64_t savedRevision = -1;  // of the newest save reply
    // The user's switch of the equaliser was sent, and its write ended: landed at
    // `revision` (none: no revision came, or the write failed).
    void switchSent() { ++switchesSent_; }
    void switchEnded(std::optional<std::int64_t> revision);
    // The gate's connection the last list was shown on.
    const std::int64_t& listedOn() const { return listedOn_; }

    // A new connection's read begins: a list event held from the connection that ended is
    // taken up first, and every revision starts afresh.
    void readStarting();
    // The change handlers of the lists and the draft: they count the assignments a read
    // checks, and tell the drag, the compare, the editing and the engine gain.
    void installDraftHandlers();

    // Reads the daemon's lists on any thread, keeping the rows of the list shown (the
    // merge tells it each list shown).
    const std::shared_ptr<PresetListReader>& listReader() const { return listReader_; }

    // The revision of a list event that would be taken without reading it (made from the
    // answer of the store's own save, or held for it), if any.
    std::optional<std::int64_t> echoAwaited() const;

    // Handles one event through its row of `events()` (an unknown name is passed over);
    // throws when its payload does not decode, changing nothing.
    void follow(const std::string& name, const std::string& data, std::optional<std::int64_t> revision);
    // The same for an event decoded off the main thread (`EventBatches`): `decoded` holds
    // its value, or the failure of its decoding, which is thrown here as it came.
    void followDecoded(const std::string& name, const std::string& data, std::any& decoded,
                       std::optional<std::int64_t> revision);
    // The draft sync's save was answered (`stored` empty: it failed): a list event held for
    // it is taken up, made from the answer when it is that write's list.
    void saveAnswered(const std::optional<Preset>& stored, std::optional<std::int64_t> revision) override;
    // Merges a snapshot, field by field; `followingSelection`: the daemon's selection may
    // move the local one; `soloSince`: a band solo started since the read began.
    void apply(const EQState& state, bool followingSelection, bool soloSince = false);
    // Selects the daemon's preset: the draft becomes the preset that plays.
    void select(const std::string& id);
    // Stores the daemon's build after a read, and logs it once per build.
    void noteBuild(const std::string& build);
    void setStatus(const DeviceStatus& next);
    // The daemon's preset that plays replaced the draft (none: nothing plays).
    void followed(const std::optional<Preset>& preset);
    void adopt(const Preset& preset);
    // The draft sync ended: a held preset or selection newer than its saves is followed,
    // and the daemon is brought back to the shown selection.
    void savesEnded();

    // Shows a read list of `revision` with `kept` (a draft kept through the read) in its
    // place. A kept draft the list lacks goes after it when `unlisted` is appended (a
    // re-read keeps unsaved edits in sight), and is left out of a new connection's list,
    // which shows only what the daemon holds. The daemon's copies stay confirmed.
    enum class Unlisted { dropped, appended };
    void showRead(ReadPresetList list, const std::optional<Preset>& kept, Unlisted unlisted,
                  std::optional<std::int64_t> revision);
    // A list of the current connection was shown: its ids and revision are noted, and the
    // waits for one end.
    void listShown(const PresetList& list, std::optional<std::int64_t> revision);
    // Returns once a list of the current connection has been shown.
    Task<void> currentList();

private:
    // The events the store follows, by name: what each one's payload does to the domains.
    using Revision = std::optional<std::int64_t>;
    using Events = std::map<std::string, void (*)(StateMerge&, const std::string& data, Revision revision), std::less<>>;
    static const Events& events();
    // The rows that merge into more than one domain: a whole state, the device status, a
    // preset list.
    void followState(const std::string& data, Revision revision);
    void followStatus(const std::string& data);
    void followPresets(const std::string& data, Revision revision);
    // A "refetch" in place of an event too long to send; `revision`: the revision of the
    // state event just before it, which the same write sent.
    void followRefetch(const std::string& data, Revision revision);
    // `decoded` is the list of `data` when it was decoded already.
    void followPresets(const std::string& data, std::optional<ReadPresetList> decoded, Revision revision);
    // Takes up the daemon's list of `revision`, read from an event or made by `listEcho_`.
    void followList(ReadPresetList list, std::optional<std::int64_t> revision);
    // Reads the list event `listEcho_` held, if any, as it came.
    void readHeldList();
    // Puts a kept draft in its place in `list` (see `showRead`), and tells `change` (what
    // `list` changes of the list shown) what that changes.
    void keepDraft(PresetList& list, PresetListChange& change, const std::optional<Preset>& kept, Unlisted unlisted) const;
    // The daemon's plugin settings merged with the assignments and the held settings.
    Plugins mergePlugins(Plugins daemon, std::optional<std::int64_t> revision);

    StoreShared& shared_;
    Domains d_;
    Around around_;
    ListEcho listEcho_;  // the list event held for the answer of the save in flight
    std::shared_ptr<PresetListReader> listReader_ = std::make_shared<PresetListReader>();
    // The switch as the user left it is held against state the daemon published before it
    // took the switch: while a switch is on its way (`switchesSent_`), and after that
    // against state older than the revision at which the last one landed (`switchLanded_`).
    int switchesSent_ = 0;
    std::int64_t switchLanded_ = -1;
    // The daemon's switch in the newest state held so, with that state's revision.
    struct HeldSwitch {
        bool enabled;
        std::int64_t revision;
    };
    std::optional<HeldSwitch> heldSwitch_;
    // Shows the daemon's switch.
    void switchCame(bool enabled);
    std::int64_t listedOn_ = -1;
    std::vector<Completion<void>> listWaiters_;
};

}  // namespace korvel::app
