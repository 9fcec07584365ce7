#pragma once
// The journal beside a large "zov.json": what each save changed, appended and flushed,
// so that a save costs what it changed and not the whole file.
//
// "zov.json.journal" is a header line naming the file it follows (its inode, size and
// checksum), then one line per save: the members before the presets when they
// changed, and the presets dropped, changed and added (or the whole list when their
// order moved). Each line carries its own checksum; a line cut short by a crash or a
// power cut was never acknowledged and ends the replay. Once the saves stop for a
// moment, or the journal grows past the file, the store is written whole again (with
// its backup, as every whole save) and the journal begins anew for the new file. A
// journal whose header names another file than "zov.json" (a whole write landed and
// the journal's renewal did not) is stale and read as empty.
//
// A small store is written whole on every save, as before: there the whole file costs
// about what a line would.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "zov/store/store_text.h"

namespace zov {

class Store;

namespace journal {

// Files from this size on take a journal.
inline constexpr std::size_t kFromBytes = 256u << 10;
// The saves stop this long before the journal is folded into the file.
inline constexpr std::chrono::milliseconds kIdleFold{1000};

// The longest rest between folds that keep failing (a full disk): the journal holds
// every acknowledged save meanwhile.
inline constexpr std::chrono::milliseconds kMostFoldPause{64000};

// "zov.json.journal" beside the state file.
std::filesystem::path path_of(const std::filesystem::path& state_file);

// What the file at `state_file` is, for the journal's header.
struct Base {
    unsigned long long inode = 0;
    std::size_t size = 0;
    std::uint32_t crc = 0;
};
Base base_of(unsigned long long inode, std::string_view bytes);

// Applies the journal's lines onto `value`, the parsed object of the file whose inode
// is `inode` and whose bytes are `bytes`; a stale or missing journal leaves it alone,
// and a line that does not fit ends the replay. The lines applied.
// With `replayed_bytes`, the bytes of the header and the lines applied (0 when none
// was read).
std::size_t replay(const std::filesystem::path& state_file, unsigned long long inode, std::string_view bytes,
                   korvel::json::Value& value, std::uint64_t* replayed_bytes = nullptr);

// Takes the journal up for `store`, just loaded from the file at `state_file` (its inode
// and bytes) and the `lines` whose `replayed_bytes` the replay applied, so that the
// first save after a start appends what it changed rather than writes the file whole:
// the journal is cut after those lines (a line the replay stopped at goes), or begun
// anew for the file when it had none that followed it. A small file, a journal this
// process already uses, or one that cannot be opened is left alone: the first save then
// writes whole, as before.
void take_up(const std::filesystem::path& state_file, const Store& store, unsigned long long inode, std::string_view bytes,
             std::uint64_t replayed_bytes, std::size_t lines);

// Saves `store` to `state_file`, whose whole text is `bytes` long and given by `text`
// (asked only when it is written whole): through the journal when the file took one
// and the journal has room, else by `write_whole` (which writes the text whole, the
// error text on failure), after which the journal begins anew when the file is large
// enough to take one. A failed append leaves the journal as it was. The error text, or
// none. Under the journal's lock, which the fold takes too.
std::optional<std::string> save(const std::filesystem::path& state_file, const Store& store, std::size_t bytes,
                                const std::function<const StoreText&()>& text,
                                const std::function<std::optional<std::string>()>& write_whole);

// Folds every pending journal now; for a clean exit and for tests.
void fold_now(const std::filesystem::path& state_file);

// While held, no journal is folded however long the saves rest: for tests that look at
// the file between saves on a machine slow enough for a rest between two of them. A
// fold that came due meanwhile runs within `kIdleFold` of the release.
void hold_folds(bool held);

// Whether a fold waits for the saves to rest, or runs.
bool folding(const std::filesystem::path& state_file);

}  // namespace journal
}  // namespace zov
