#pragma once
// Reading one file of a zone that anything may have put there: never through a link,
// never waiting (a FIFO or a device is told by its descriptor's type before a byte is
// read), never more than a record file's bound.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/records/record_file.h"

namespace korvel::platform::records {

// The file's whole content, at most `limit` bytes. None with errno ENOENT when
// it is not there; EFBIG when too large; EINVAL when it is no plain file. With `info`,
// what the opened file's fstat told (so that what was read and its stamp belong to one
// file).
std::optional<std::string> read_bounded(const std::filesystem::path& path, struct stat* info = nullptr,
                                        std::size_t limit = kMaxRecordFile);

}  // namespace korvel::platform::records
