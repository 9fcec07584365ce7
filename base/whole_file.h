#pragma once
// Writing a file whole, for every part of korvel that keeps a file: the new content goes
// to a temporary sibling, created afresh (exclusively, never through a symbolic link,
// with the mode asked for) or taken over from a file the writer drops anyway, written
// and flushed, then renamed over the file, and the folder flushed. A reader sees the
// old content or the new, never a part; once the write returns, the new content
// survives a crash or a power cut. Two flushes: the content's and the folder's, and no
// more (none for a file whose writer asks for none).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvel {

struct WholeFileOptions {
    mode_t mode = 0600;
    // Whether the write waits for the disk (the two flushes). Without them a reader and a
    // crash of the writer still see the old content or the new, and a power cut may leave
    // the old: for a file worth nothing after the machine restarts, written where the
    // writer may not wait on a disk that others keep busy.
    bool flushed = true;
    // A temporary name of this writer's own ("<name>.tmp-<pid>-<n>") where writers of
    // one file may overlap; else "<name>.tmp", which the next write replaces.
    bool own_temporary = false;
    // A file of this writer's own whose blocks the new content may take (the store's
    // previous backup, about to be dropped): it is renamed to the temporary name, written
    // over from its start and cut to the content's length, so that a large file costs no
    // new blocks to allocate and no old ones to free; a page of it that holds the new
    // bytes already is left unwritten, so the flush carries only the pages that changed
    // (all of them past a change of length). Taken only when it is a regular
    // file of this user with one link and the mode asked for, and only with the
    // temporary name "<name>.tmp"; otherwise it is left as it is and the temporary is
    // created afresh. Its bytes are read and held first (it is taken only up to 64 MiB):
    // a write that fails once it took the file puts them back and the file under its own
    // name, byte for byte, as well as leaving the file written as it was.
    std::filesystem::path recycled;
    // Run once the new content is flushed, right before the rename (the store keeps
    // the file it replaces as its backup here); its error ends the write.
    std::function<std::optional<std::string>()> before_rename;
};

// What went wrong: the step ("creating", "writing", "flushing", "closing",
// "renaming", "flushing the folder of"), the file it touched and the system's words.
struct WholeFileFailure {
    std::string step;
    std::filesystem::path file;
    std::string reason;
    int error = 0;  // the system's error number; 0 for a refusal of `before_rename`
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
