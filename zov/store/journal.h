#pragma once
// The journal an older korveld kept beside a large "zov.json": "zov.json.journal", a
// header line naming the file it follows (its inode, size and checksum), then one line
// per save of what that save changed, each with its own checksum. korveld no longer
// writes one: a start that finds one applies its acknowledged lines to the file's store
// once, saves the store whole and removes the journal; nothing reads it again.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace zov::journal {

// "zov.json.journal" beside the state file.
std::filesystem::path path_of(const std::filesystem::path& state_file);

// What a start found beside the file.
struct Replay {
    bool found = false;       // something stands at the journal's name
    std::size_t lines = 0;    // the lines applied
    // Why the journal was not read (not a regular file, a read error): it is then left
    // where it is for the user to look at.
    std::optional<std::string> unread;
};

// Applies the journal's lines onto `value`, the parsed object of the file whose inode is
// `inode` and whose bytes are `bytes`. A journal of another file (a whole write landed
// and the journal's renewal did not) applies nothing. A line cut short, one whose
// checksum fails and one that does not fit the file or carries a preset that does not
// read or pass its checks ends the replay: the lines before it were what the older
// build acknowledged. Reads at most what a store file may hold, and never waits on
// what stands at the name.
Replay replay(const std::filesystem::path& state_file, unsigned long long inode, std::string_view bytes,
              korvel::json::Value& value);

// Removes the journal and flushes the folder; the error text.
std::optional<std::string> retire(const std::filesystem::path& state_file);

}  // namespace zov::journal
