#pragma once
// Writing a file whole, for every part of korvel that keeps a file: the new content goes
// to a temporary sibling, created afresh (exclusively, never through a symbolic link,
// with the mode asked for), written and flushed; the file replaced is kept as the
// backup when one is asked for; the temporary is renamed over the file, and the folder
// flushed. A reader sees the old content or the new, never a part; once the write
// returns, the new content survives a crash or a power cut. Two flushes: the content's and the folder's, and no
// more (none for a file whose writer asks for none); a file of megabytes is handed to
// the disk step by step as it is written, so that its flush waits for the last step.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Told each step of a write as it is about to be taken ("creating", "writing",
// "flushing", "closing", "linking the backup", "keeping the backup", "renaming",
// "flushing the folder of"): only a test defines it (to stop a write there, as a crash
// would); korvel's programs leave it undefined and nothing is called. An error number
// it answers fails that step as the system would (a test cannot make the system fail
// most of them at will); 0 goes on.
extern "C" int korvel_whole_file_step(const char* step) __attribute__((weak));

namespace korvel {

struct WholeFileOptions {
    mode_t mode = 0600;
    // Whether the write waits for the disk (the two flushes). Without them a reader and a
    // crash of the writer still see the old content or the new, and a power cut may leave
    // the old: for a file worth nothing after the machine restarts, written where the
    // writer may not wait on a disk that others keep busy.
    bool flushed = true;
    // A temporary name of this writer's own ("<name>.tmp-<pid>-<n>", and for the backup
    // "<backup>.tmp-<pid>-<n>") where writers of one file may overlap, or where something
    // that cannot be removed stands at the fixed name; else "<name>.tmp" (and
    // "<backup>.tmp"), which the next write replaces.
    bool own_temporary = false;
    // Where the file replaced is kept ("" for nowhere): once the new content is on the
    // disk, the old file gets this name too, through a second name "<backup>.tmp"
    // renamed over it, so that the backup is at every moment the old backup or the old
    // file, whole; the rename of the new content follows. Without an old file the
    // backup is removed: it would be the backup of nothing written since. Each name
    // leads to content already on the disk at every moment, so a crash or a power cut
    // anywhere in the write leaves the file whole (the old content or the new) and the
    // backup whole (the old backup or the file replaced).
    std::filesystem::path backup;
    // Whether the file the backup replaced (the one before the file replaced, whose last
    // name the backup was) is freed after the write rather than within it: held open
    // across the backup's rename and closed by `close_later`, so that a write of a large
    // file does not wait for the one before the last to be freed. Its name is gone at
    // once all the same; only its space comes back later.
    bool free_replaced_backup_later = false;
};

// What went wrong: the step ("creating", "writing", "flushing", "closing", "keeping
// the backup", "renaming", "flushing the folder of"), the file it touched and the
// system's words.
struct WholeFileFailure {
    std::string step;
    std::filesystem::path file;
    std::string reason;
    int error = 0;  // the system's error number
    // "<step> <file>: <reason>"
    std::string text() const { return step + " " + file.string() + ": " + reason; }
};

// Writes `bytes` as the whole new content of `path`; the temporary file never stays
// behind a failure.
std::optional<WholeFileFailure> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                                 const WholeFileOptions& options = {});
// The same with the content given as pieces in order, written as they lie (never
// copied into one buffer first).
std::optional<WholeFileFailure> write_whole_file(const std::filesystem::path& path,
                                                 std::span<const std::string_view> pieces,
                                                 const WholeFileOptions& options = {});

// Flushes the folder that holds `path` ("." when it has none); the system's words.
std::optional<std::string> flush_folder_of(const std::filesystem::path& path);

}  // namespace korvel
