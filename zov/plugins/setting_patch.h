#pragma once
// What a client's settings patch (POST /plugins/{id}) may hold, checked before any
// plugin sees it: the member names of the bundled sound effects, a bound on how many
// members any plugin's settings keep, and the convolver's impulse file, which must be
// one of the copies the application made in the convolver folder. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zov::plugins {

namespace json = korvel::json;

// The most members a plugin's stored settings hold, and the longest member name.
inline constexpr std::size_t kMostSettingMembers = 64;
inline constexpr std::size_t kLongestSettingName = 64;

// The refusal of `patch` to plugin `id`, whose settings become `merged`, as one
// sentence; none when it may go on. `impulse_folder` is the folder the convolver's
// files must lie in. The refusal of an impulse file is the same sentence whatever is
// at its path: the check reads no file.
std::optional<std::string> patch_refusal(std::string_view id, const json::Value& patch, const json::Value& merged,
                                         const std::filesystem::path& impulse_folder);

}  // namespace zov::plugins
