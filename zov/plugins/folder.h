#pragma once
// The plugin folder: downloaded plugin libraries, and the private copies the daemon
// loads in their place.
//
// An installed library is "{id}.dylib" in the plugin folder ("plugins" in the data
// folder). The daemon never loads it from there: it loads its own copy,
// "loaded/{id}/{sha256}.dylib", named after the library's SHA-256 digest, made with
// mode 0400 in a folder of mode 0700, and checked (owner, type, permissions, one link,
// digest) right before every load. A copy is written as ".{sha256}.{pid}.tmp" and
// hard-linked into place, so it appears whole or not at all.
//
// OPENED, the copies this process has handed to the loader, only grows: such a copy is
// checked again before a later load but never removed or rewritten, since the process
// may have it mapped. Control threads; `open` and `clean` serialise on OPENED's mutex.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvel-host/plugin.h"
#include "zov/plugins/installed.h"

namespace zov::plugins {

// Nothing, or why a check failed.
using Refusal = std::optional<std::string>;

// The plugin folder of a data folder.
std::filesystem::path folder(const std::filesystem::path& data_folder);
// "loaded/{id}/{sha256}.dylib" in the plugin folder. No file access.
std::filesystem::path load_path(const std::filesystem::path& plugin_folder, const InstalledPlugin& record);

// Makes sure a private copy of the record's library exists and holds the recorded
// digest, and loads it through the host. The loaded plugin, or why not.
std::variant<std::shared_ptr<korvel_host::Plugin>, std::string> open(const std::filesystem::path& plugin_folder,
                                                                     const InstalledPlugin& record);

// Removes the copies and temporaries that no record names and this process has not
// opened, and the id folders left empty; failures are logged, never reported.
void clean(const std::filesystem::path& plugin_folder, const std::vector<InstalledPlugin>& records);

// The checks of a load copy, on the path itself (links not followed): a regular file,
// neither group- nor other-writable, one link, owned by this process's effective user.
// (The check is "private"; `private` itself is a C++ keyword.)
Refusal check_private(const std::filesystem::path& path);
// Whether the whole file's SHA-256 digest, in lowercase hex, is `sha256`.
Refusal accept(const std::filesystem::path& path, std::string_view sha256);

// Whether a path is one this process has opened.
bool opened(const std::filesystem::path& path);

// The sentence of a library whose digest is not its record's.
inline constexpr const char* kMismatchText = "the library doesn't match its record";

}  // namespace zov::plugins
