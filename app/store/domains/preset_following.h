#pragma once
// `PresetFollowing`: how the store follows the daemon's presets, apart from the presets
// themselves: the preset on screen the daemon's bands replaced (the views can offer to go
// back to it), the list last shown on the current connection and the count of content
// changes each list brought to a preset, the revision at which the newest selection sent
// landed, and the playing preset of a pushed list held back while the draft is edited or
// saved. The merge writes it; the presets read it and record a landed selection. Main
// thread only.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime/observed.h"
#include "app/wire/preset.h"
#include "app/wire/preset_list.h"

namespace korvel::app {

class PresetFollowing {
public:
    PresetFollowing() = default;
    PresetFollowing(const PresetFollowing&) = delete;
    PresetFollowing& operator=(const PresetFollowing&) = delete;

    // The daemon's bands replaced those of the preset on screen, `before`; counted.
    const Observed<std::int64_t>& followCount() const { return followCount_; }
    const Observed<std::optional<Preset>>& followedFrom() const { return followedFrom_; }
    void followedOver(const std::optional<Preset>& before) {
        followedFrom_.set(before);
        followCount_.set(followCount_.peek() + 1);
    }

    // A list of the current connection was shown: its ids and revision.
    void listNoted(const PresetList& list, std::int64_t revision) {
        listed_ = list;
        listedRevision_ = revision;
    }
    bool listed(const std::string& id) const { return listed_.contains(id); }
    std::int64_t listedRevision() const { return listedRevision_; }
    // A list changed the content of the preset `id`; how often lists did.
    void listedChanged(const std::string& id) { ++listedChanges_[id]; }
    std::int64_t listedChanges(const std::string& id) const {
        auto at = listedChanges_.find(id);
        return at == listedChanges_.end() ? 0 : at->second;
    }

    // The revision at which the newest selection sent landed: a state older than it
    // predates that selection and never takes it back.
    std::int64_t selectLanded() const { return selectLanded_; }
    void selectLandedAt(std::int64_t revision) { selectLanded_ = std::max(selectLanded_, revision); }

    // The playing preset of a pushed list, held while the draft is edited or saved, and
    // taken up once; a preset deleted is held no longer.
    struct HeldPreset {
        Preset preset;
        std::optional<std::int64_t> revision;
    };
    const std::optional<HeldPreset>& heldPreset() const { return heldPreset_; }
    void holdPlaying(HeldPreset held) { heldPreset_ = std::move(held); }
    std::optional<HeldPreset> takeHeldPreset() { return std::exchange(heldPreset_, std::nullopt); }
    void deleted(const std::string& id) {
        if (heldPreset_ && heldPreset_->preset.id == id) heldPreset_.reset();
    }

    // A new connection's read begins: no selection sent on the old one has landed, and no
    // preset of its lists is held.
    void readStarting() {
        selectLanded_ = -1;
        heldPreset_.reset();
    }

private:
    Observed<std::int64_t> followCount_{0};
    Observed<std::optional<Preset>> followedFrom_;
    PresetList listed_;
    std::int64_t listedRevision_ = -1;
    std::map<std::string, std::int64_t> listedChanges_;
    std::int64_t selectLanded_ = -1;
    std::optional<HeldPreset> heldPreset_;
};

}  // namespace korvel::app
