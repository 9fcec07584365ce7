#pragma once
// The daemon's whole persisted state, its file "zov.json" and the queries over it.
//
// One Store lives in the Daemon behind the store lock; every write copies it, changes
// the copy, saves the copy and swaps it in. The large members are shared between
// copies until one copy changes them (`CopyOnWrite`), so a copy costs what its small
// members cost and a write copies only the large members it changes (through `edit()`). Every member function runs on a value the
// caller holds under the store lock or on a copy of it; none of them locks anything
// but the process-wide path sets of `save` and the phone index of `Members`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_nesting.h"
#include "zov/http/frame.h"
#include "zov/presets/named_preset.h"
#include "zov/store/app_saved.h"
#include "zov/store/chain.h"
#include "zov/store/members.h"
#include "zov/store/output_status.h"
#include "zov/store/preset_list.h"
#include "zov/store/preset_texts.h"
#include "zov/store/settings_records.h"
#include "zov/store/store_text.h"
#include "zov/store/sync_meta.h"
#include "zov/support/copy_on_write.h"
#include "zov/support/status_text.h"

namespace korvel_host {
class Plugin;
}

namespace zov {

// Views that the per-track overlay and Sweep Tune put in place while the daemon runs.
// The store only holds them; their owners define them.
namespace identity {
struct Overlay;
}
namespace sweep_tune {
struct Preview;
}

// The largest "zov.json" (or backup) the daemon reads; larger ones are refused.
inline constexpr std::size_t kMaxStoreFileBytes = 64u << 20;
// The largest "zov.json" a write may leave, well under what a start reads, so that no
// acknowledged write is refused at the next start.
inline constexpr std::size_t kMaxStoreWriteBytes = kMaxStoreFileBytes / 4;
// The sentence of a write refused for the size of the file it would leave.
inline constexpr const char* kStoreFullText = "korvel's settings would be over 16 MiB: delete some presets first";
static_assert(kMaxStoreWriteBytes == 16u << 20, "the sentence names the bound");
// The most presets of the user's own the store keeps; a write adding one more is refused.
inline constexpr std::size_t kMaxUserPresets = 1000;
// How many levels down "zov.json" keeps a value accepted from outside: a plugin's
// settings sit under "plugins" and the plugin's id.
inline constexpr std::size_t kStoredValueLevels = 2;
// The deepest nesting of arrays and objects the daemon reads in "zov.json": anything it
// accepts (at most `json::kMaxDepth` deep) where the file keeps it.
inline constexpr std::size_t kMaxStoreDepth = json::kMaxDepth + kStoredValueLevels;
// The sentence of a write refused because its file would be nested deeper than a start
// reads: nothing is saved that the next start could not load.
inline constexpr const char* kStoreTooDeepText =
    "korvel's settings would be nested more than 130 levels deep, more than it reads back: nest them less deeply";
static_assert(kMaxStoreDepth == 130, "the sentence names the bound");
// The sample rate at which stored presets' automatic preamps are resolved.
inline constexpr double kPreampSampleRateHz = 48000.0;

struct StoreRead;
struct StoreLoad;
enum class StoreReader { Quick, Tree };

class Store {
public:
    // Made, copied, moved and destroyed in store.cpp: a store holds most of the daemon's
    // containers and JSON, and these would otherwise be compiled again in every file
    // that copies or drops one.
    Store();
    Store(const Store& other);
    Store(Store&& other) noexcept;
    Store& operator=(const Store& other);
    Store& operator=(Store&& other) noexcept;
    ~Store();

    // --- persisted, in written order ---------------------------------------------
    bool enabled = true;
    std::string selected;  // id of a built-in or user preset
    Advanced advanced;
    // Each plugin's stored settings under its id, plus the host entries "zov.outputs"
    // and "zov.hosting"; written in ascending byte order of the keys.
    CopyOnWrite<std::map<std::string, json::Value>> plugins;
    std::map<std::string, Level> software_volume;  // output device uid to saved level
    // The phone remote's settings as they stand in the file; null means the defaults.
    // Held as JSON here; the remote's own reader gives them their shape.
    CopyOnWrite<json::Value> remote;
    std::map<std::string, apps::Saved> apps;  // app id to saved row
    CopyOnWrite<json::Value> streaming;       // the playback section; null when none
    PresetList presets;  // the user's presets, in list order

    // --- never written -----------------------------------------------------------
    PresetList builtins;
    Members members;  // shared by every copy
    // The presets' file texts of the last save; shared by every copy.
    std::shared_ptr<PresetTexts> preset_texts = std::make_shared<PresetTexts>();
    // The built-ins' and the user presets' compact texts for `list_text`; shared by
    // every copy.
    std::shared_ptr<PresetTexts> builtin_list_texts = std::make_shared<PresetTexts>(PresetTexts::Nesting::Uncounted);
    std::shared_ptr<PresetTexts> user_list_texts = std::make_shared<PresetTexts>(PresetTexts::Nesting::Uncounted);
    // The same for the "presets" event's texts, whose keys are sorted.
    std::shared_ptr<PresetTexts> builtin_event_texts = std::make_shared<PresetTexts>(PresetTexts::Nesting::Uncounted);
    std::shared_ptr<PresetTexts> user_event_texts = std::make_shared<PresetTexts>(PresetTexts::Nesting::Uncounted);
    std::array<std::shared_ptr<const Bypass>, 2> bypass_views;
    std::shared_ptr<const identity::Overlay> overlay;
    std::shared_ptr<const sweep_tune::Preview> preview;
    std::optional<std::pair<std::string, NamedPreset>> trial;  // (output uid, correction)
    std::optional<NamedPreset> stand_in;                       // the compare preset
    std::optional<NamedPreset> draft;
    // The instance a write of one plugin's settings puts in the place of the loaded one
    // of its id once it is committed (a fresh one, configured with the settings this
    // store holds): the plans of this store play it meanwhile. Only a write's next store
    // carries one; the write drops it as it commits.
    std::shared_ptr<korvel_host::Plugin> incoming;
    CopyOnWrite<SyncMeta> sync;
    std::uint64_t revision = 0;  // starts at the load time in ms; every write adds one

    // --- record and file ---------------------------------------------------------
    // The defaults of a store made from nothing, preamps resolved.
    static Store fresh();
    // Decodes the record from a parsed value (object, or an array of the nine
    // persisted members). Throws json::Error; builds no built-ins and checks nothing.
    static Store from_json(const json::Value& value);
    // The same with the presets read already: the member "presets" must be there, and
    // what it holds is not read.
    static Store from_json(const json::Value& value, std::vector<NamedPreset>&& presets);
    // The file's text: two-space layout, no line break at the end; with `nesting`, also
    // its nesting as `json::nesting` counts it.
    std::string encode(std::size_t* nesting = nullptr) const;
    // The same text as its pieces, the presets' kept texts shared, not copied.
    StoreText text(std::size_t* nesting = nullptr) const;
    // The size of `text()` and its nesting, from the presets' kept texts' sizes: a save
    // that writes only what changed checks the file's bounds without building it.
    struct Measure {
        std::size_t bytes = 0;
        std::size_t nesting = 0;
    };
    Measure measure() const;
    // Reads, decodes and checks a store file.
    // The presets are read straight from the parsed text where their shape is plain,
    // through the value tree otherwise; `StoreReader::Tree` takes the value tree alone
    // (the same store or refusal, more slowly).
    static StoreRead read(const std::filesystem::path& path, StoreReader reader = StoreReader::Quick);
    // The store the daemon starts on; falls back on the backup for a torn file and on
    // defaults for a file that does not read, which then is never written over.
    static StoreLoad load_or_defaults(const std::filesystem::path& path);
    // Writes the store whole, atomically: a fresh "zov.json.tmp", fsync, the old file linked as
    // "zov.json.bak.tmp" and renamed over "zov.json.bak", rename, folder fsync: a crash
    // or a power cut at any moment leaves "zov.json" and "zov.json.bak" whole. Returns
    // the error text on failure, leaving "zov.json" as it was (after a failed folder
    // flush the replaced file is put back). A refused file's path is never written;
    // saving it succeeds without writing.
    // A text over `kMaxStoreWriteBytes` is not written unless it is no larger than the
    // last save's (or, at the first save, than the loaded store's own text), or is a
    // selection, which grows by an id's bytes (so that a store over the bound can always
    // be made smaller and still be used): the error is
    // `kStoreFullText`; nor is one nested deeper than `kMaxStoreDepth`: the error is
    // `kStoreTooDeepText`. Something in the way of a temporary name or of the backup is
    // saved around and told once in the log; something in the way of "zov.json" itself
    // is named in the error, with what to do.
    std::optional<std::string> save(const std::filesystem::path& path) const;

    // --- presets -------------------------------------------------------------------
    // Built-ins first, then the user's presets; ids compared as exact bytes.
    const NamedPreset* get(std::string_view id) const;
    // Every preset as JSON, the built-ins first.
    json::Value list() const;
    // `list()` written compact (json::write), from each preset's text kept since it
    // last changed.
    std::string list_text() const;
    // `list()` as the "presets" event carries it (compact, each object's keys sorted),
    // between `before` and `after` (an event frame's lines): a frame of pieces shared
    // with each preset's text kept since it last changed, the list being megabytes at most.
    Frame list_event_frame(std::string_view before = {}, std::string_view after = {}) const;
    // The size of `list_event_frame()`'s list, from the kept texts' sizes.
    std::size_t list_event_bytes() const;
    // The selected preset; a read or made store always has it.
    const NamedPreset& selected_preset() const;
    // The user preset with that id, or 409 for a built-in id, 404 for an unknown one.
    NamedPreset* user(std::string_view id, StatusText* failure);
    // A new preset id that no preset of the store has.
    std::string new_id() const;

    // --- per-output records under plugins["zov.outputs"] ---------------------------
    const json::Value* output(std::string_view uid) const;
    // Whether `other` holds the same records of every output.
    bool same_outputs(const Store& other) const;
    // The output's record, created as {"name": null, "kind": null, "correction": null}
    // when missing, its "name" set when given; nullptr and 409 when the records or the
    // record are not objects (left as they are).
    json::Value* record(std::string_view uid, const std::optional<std::string>& device_name, StatusText* failure);
    // The record's "limit", made {"hardware": null, "software": null} when missing or
    // not an object.
    static json::Value& set_limit(json::Value& output_record);
    // Sets the output's "moved" to the gain-move record or null.
    std::optional<StatusText> set_moved(std::string_view uid, const std::optional<json::Value>& moved);
    std::optional<OutputKind> output_kind(std::string_view uid) const;
    const NamedPreset* correction(const std::optional<std::string>& uid) const;
    std::optional<double> limit(std::string_view uid, bool software) const;

    // --- volume and state ----------------------------------------------------------
    // The volume report of the status's output, or 503/409 with the reason.
    std::optional<VolumeState> volume(const OutputStatus& status, StatusText* failure) const;
    struct Software {
        std::map<std::string, Level> levels;  // output uid to what the engine applies
        bool all_software = false;            // the volume mode is "software"
    };
    Software software() const;
    // A synced setting's value ("advanced.matched", "limiter.enabled", ...), or none.
    std::optional<json::Value> setting(std::string_view name) const;
    // {"enabled", "selected", "advanced", "revision", "draft"}.
    json::Value state() const;

    // --- host flags under plugins["zov.hosting"] -----------------------------------
    // True exactly when the flag holds JSON true.
    bool hosting(std::string_view plugin_id, std::string_view flag) const;
    void set_hosting(std::string_view plugin_id, std::string_view flag, bool value);

    // --- the chain that plays (chain.cpp) -----------------------------------
    // `plugins` are the plugins that may play, in plugin-list order; every plan is for
    // two channels at `rate_hz`.
    using PluginHandles = std::vector<std::shared_ptr<korvel_host::Plugin>>;
    // The overlay's preset when it names one, else the selected preset.
    const NamedPreset& playing() const;
    // The draft or what plays, replaced by the compare preset of the same id.
    const NamedPreset& base_preset() const;
    Parts parts(const std::optional<std::string>& uid, double rate_hz) const;
    Sound sound(const std::optional<std::string>& uid, double rate_hz) const;
    // The Sweep Tune preview when it belongs to that output.
    const sweep_tune::Preview* sweep_on(const std::optional<std::string>& uid) const;
    // (whether the limiter joins the chain, its extra loudness in dB).
    std::pair<bool, double> limiter(const PluginHandles& plugins, double rate_hz) const;
    PlannedChain chain(const std::optional<std::string>& uid, const PluginHandles& plugins, double rate_hz) const;
    // The chain that plays on the output, equaliser on or off.
    Chain active(const std::optional<std::string>& uid, const PluginHandles& plugins, double rate_hz) const;
    // The level-matched view of the full chain, for while the equaliser is off.
    Bypass bypass(const std::optional<std::string>& uid, const PluginHandles& plugins, double rate_hz) const;

    // --- Sweep Tune (sweep_fingerprint.cpp) ------------------------------------------
    // What decides what the output plays: {"correction", "enabled", "kind", "selected",
    // "taste"}; a Sweep Tune session that finds it changed is stale.
    json::Value sweep_fingerprint(std::string_view uid) const;

    // --- synced targets (sync_state.cpp) -------------------------------------------
    // Every synced target that has a value now: the "context-eq" assignments held as
    // strings, then the synced settings `setting` gives; ordered by kind, then key.
    std::map<SyncMeta::Target, json::Value> synced() const;
    // One target's value: an assignment's preset id as a JSON string, or a setting.
    std::optional<json::Value> synced_at(std::string_view kind, std::string_view key) const;
    // Called on the store a write made, against the store before it: every target whose
    // value differs gets a token at this store's revision without an operation. True
    // when any did.
    bool stamp_sync(const Store& before);

    // Resolves the automatic preamp of every built-in, user and draft preset.
    void resolve_preamps(bool matched, double sample_rate_hz);

    // --- the local server: what the presets' preamps were last resolved for ---------
    // Resolving every preset can take a while with many large presets; a change that
    // leaves both of these alone resolves nothing (`resolve_preamps_if_changed`). A store
    // read or made is resolved for its design at `kPreampSampleRateHz`.
    std::optional<bool> preamps_matched;
    double preamps_rate_hz = 0.0;
    // Resolves like `resolve_preamps` when `matched` or the rate differ from the last
    // resolution; true when it did.
    bool resolve_preamps_if_changed(bool matched, double sample_rate_hz);
    // What a write that started from `before` (the user presets as they were) resolves:
    // everything as `resolve_preamps_if_changed` when `matched` or the rate differ from
    // the last resolution, else only the user presets the write changed or added and
    // the draft; the others keep their preamps.
    void resolve_changed_preamps(const PresetList& before, bool matched,
                                 double sample_rate_hz);

private:
    // `from_json`, the presets taken from `read_presets` when given.
    static Store from_json_with(const json::Value& value, std::vector<NamedPreset>* read_presets);
};

// What reading a store file gave.
struct StoreRead {
    enum class Outcome { Absent, Read, Damaged, Refused };
    Outcome outcome = Outcome::Absent;
    std::optional<Store> store;  // set when Read
    std::string message;         // "<path>: <reason>" when Damaged or Refused
};

// What the daemon starts on.
struct StoreLoad {
    Store store;
    std::optional<Recovered> recovered;  // served as "recovered_from_backup"
    std::optional<std::string> refused;  // served as "store_refused"
};

// Whether the first plugin with the id "limiter" builds a stereo stage at `rate_hz`.
bool limiter_builds(const Store::PluginHandles& plugins, double rate_hz);

// True when the remote settings as held are the defaults (left out of the file).
bool remote_is_default(const json::Value& remote);

// The id in the quoted form of refusals (support/quoted.h).
std::string quoted_id(std::string_view text);

// Writes `bytes` as the whole new content of `path` through the one whole-file writer
// (base/whole_file.h); the error text.
std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zov
