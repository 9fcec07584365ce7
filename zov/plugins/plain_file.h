#pragma once
// Reading a file of the plugin folder, which anyone who can write there may have put in
// place: only a regular file counts. It is opened without following a symbolic link and
// without blocking (a FIFO never holds the reader up), read up to a bound (a device
// that never ends, or a file that keeps growing, is refused at the bound), and its
// SHA-256 digest is taken while it is read. Any thread but the audio thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zov::plugins {

struct PlainFile {
    std::string bytes;
    std::string sha256;  // lowercase hexadecimal
    // Why the file was not read: "<path>: <reason>". None once read whole.
    std::optional<std::string> error;
    bool missing = false;  // nothing at the path (with `error`)
};

PlainFile read_plain(const std::filesystem::path& path, std::size_t max_bytes);

// How large the plugin folder's files may be.
inline constexpr std::size_t kMaxRecordsBytes = 1u << 20;
inline constexpr std::size_t kMaxLibraryBytes = 256u << 20;

}  // namespace zov::plugins
