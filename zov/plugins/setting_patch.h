#pragma once
// What a client's settings patch (POST /plugins/{id}) may hold, checked before any
// plugin sees it: the member names of the bundled sound effects, a bound on how many
// members any plugin's settings keep, and the convolver's impulse file, which must be
// one of the copies the application made in the convolver folder. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace zov::plugins {

namespace json = korvel::json;

// The most members a plugin's stored settings hold, and the longest member name.
inline constexpr std::size_t kMostSettingMembers = 64;
inline constexpr std::size_t kLongestSettingName = 64;

// The refusal of `patch` to plugin `id`, whose settings go from `stored` to `merged`,
// as one sentence; none when it may go on. `impulse_folder` is the folder the
// convolver's files must lie in: a file outside it is refused when the convolver would
// read it (switched on) or the patch brings it anew, so switching off keeps working
// with whatever file was stored. The refusal is the same sentence whatever is at the
// path: the check reads no file.
std::optional<std::string> patch_refusal(std::string_view id, const json::Value& patch, const json::Value& stored,
                                         const json::Value& merged, const std::filesystem::path& impulse_folder);

}  // namespace zov::plugins
