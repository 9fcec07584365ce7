#pragma once
// The desktop's application entries (".desktop" files under each XDG data folder's
// "applications"), by which an app that plays is named as the desktop names it: its
// entry's file id, name, icon and whether menus hide it.
//
// Every read is bounded: at most kMaxEntries files, kMaxEntryBytes each and
// kMaxIndexBytes in all, kMaxDepth folders deep, kMaxFolders data folders. The entries
// are read once and kept for kIndexAge (read again sooner when the data folders
// change), so that naming each new app costs no reading. Any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvel::desktop {

inline constexpr std::size_t kMaxEntries = 4096;
inline constexpr std::size_t kMaxEntryBytes = 64 * 1024;
inline constexpr int kMaxDepth = 3;
inline constexpr std::size_t kMaxFolders = 16;
inline constexpr std::size_t kMaxIndexBytes = 16 * 1024 * 1024;
inline constexpr std::chrono::seconds kIndexAge{10};

struct DesktopEntry {
    std::string id;    // the file id: its path below "applications", '/' made '-', without ".desktop"
    std::string name;  // Name, in the user's language when the entry has it
    std::string icon;
    bool no_display = false;  // NoDisplay: not shown in menus
};

// The data folders searched, first wins: XDG_DATA_HOME (or ~/.local/share), then
// XDG_DATA_DIRS (or /usr/local/share and /usr/share); only absolute paths count.
std::vector<std::string> data_folders();

// The application entry of that file id; none when no folder has one, or it is hidden,
// not an application or unreadable.
std::optional<DesktopEntry> entry_by_id(const std::string& id);
// The first application entry (in folder order, then by file id) whose Exec or TryExec
// runs a program named `binary` (compared by file name); none when none does.
std::optional<DesktopEntry> entry_running(const std::string& binary);

}  // namespace korvel::desktop
