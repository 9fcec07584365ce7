/*
 * Decides whether a settings patch may go on, by a chain of checks that stops at the first
 * refusal. Member names come first, then the size limits on the patch's names and the merged
 * result, then the convolver's file path. Everything is judged from the values passed in, so
 * nothing is changed or opened here.
 */
#include "zov/plugins/setting_patch.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/json.h"

namespace zov::plugins {

namespace {

// One row of the table below: a plugin id and the member names a patch to it may carry.
struct Names {
    std::string_view id;
    std::vector<std::string_view> members;
};

// The settings the bundled sound effects read; a member outside its plugin's list would
// only be stored and carried about.
const std::array<Names, 7> kBundled = {{
    {"convolver", {"enabled", "file", "name"}},
    {"crossfeed", {"enabled", "level"}},
    {"limiter", {"enabled", "extra_loudness_db", "dynamic_bass", "bass_boost_db"}},
    {"linear-phase", {"enabled"}},
    {"loudness", {"enabled"}},
    {"tone", {"enabled", "tilt", "pivot_hz", "bass", "bass_hz", "bass_slope", "bass_q", "mid", "mid_hz", "mid_width",
              "mid2", "mid2_hz", "mid2_width", "treble", "treble_hz", "treble_slope", "treble_q"}},
    {"widener", {"enabled", "setup", "strength"}},
}};

// Whether `file` is a plain name directly inside `folder`, read from the text alone.
bool directly_in(const std::filesystem::path& folder, const std::string& file) {
    // Pure text work: a relative path or one with ".." steps is refused, as is an empty or hidden
    // name. With the folder /data/ir, /data/ir/hall.wav passes, while /data/ir/sub/hall.wav fails
    // because its parent is /data/ir/sub.
    const std::filesystem::path path(file);
    if (!path.is_absolute() || path.lexically_normal() != path) return false;
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == ".." || name.string().front() == '.') return false;
    // The folder must come without a trailing slash: normalizing keeps that slash, and
    // parent_path() never ends in one here, so the two would differ.
    return path.parent_path() == folder.lexically_normal();
}

}  // namespace

std::optional<std::string> patch_refusal(std::string_view id, const json::Value& patch, const json::Value& stored,
                                         const json::Value& merged, const std::filesystem::path& impulse_folder) {
    const std::string plugin = "plugin " + std::string(id);
    for (const Names& bundled : kBundled) {
        // A plugin without a row in the table leaves this loop unchecked; only the size limits
        // below apply to it.
        if (bundled.id != id) continue;
        for (const auto& [name, value] : patch.items())
            if (std::find(bundled.members.begin(), bundled.members.end(), name) == bundled.members.end())
                return plugin + " has no setting " + json::write(json::Value(name));
    }
    for (const auto& [name, value] : patch.items())
        if (name.size() > kLongestSettingName)
            return plugin + ": a setting's name is longer than " + std::to_string(kLongestSettingName) + " bytes";
    // Counted on the merged settings, because many small patches could add up: 64 members pass and
    // 65 are refused.
    if (merged.is_object() && merged.size() > kMostSettingMembers)
        return plugin + "'s settings would hold more than " + std::to_string(kMostSettingMembers) + " members";
    if (id == "convolver") {
        // The file the convolver would read now, and a file the patch brings, which it
        // would read once switched on.
        const json::Value* file = merged.is_object() ? json::find(merged, "file") : nullptr;
        const json::Value* was = stored.is_object() ? json::find(stored, "file") : nullptr;
        const json::Value* enabled = merged.is_object() ? json::find(merged, "enabled") : nullptr;
        // A missing "enabled" counts as switched off.
        const bool read = enabled != nullptr && *enabled == true;
        const bool brought = json::find(patch, "file") != nullptr && (was == nullptr || *was != *file);
        if (file != nullptr && file->is_string() && (read || brought) && !directly_in(impulse_folder, file->get<std::string>()))
            return "the impulse file must be a copy in " + impulse_folder.string() +
                   ", made when you choose it on the computer";
    }
    return std::nullopt;
}

}  // namespace zov::plugins
