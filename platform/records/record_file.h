#pragma once
// One record as a file of the record folder: its file name, made from the record name
// alone, and its content, a JSON object written whole. A file that is not exactly this
// shape reads as nothing, so a half-synced or foreign file never passes for a record.

#include <optional>
#include <string>
#include <string_view>

#include "platform/records/cloud_record.h"

namespace korvel::platform::records {

// Longest record name, in bytes, and largest record file the folder reads.
inline constexpr std::size_t kMaxRecordName = 200;
inline constexpr std::size_t kMaxRecordFile = 1 << 20;

// "<name>.record", with every byte of the name but ASCII letters, digits, '-' and '_'
// written as '%' and two upper-case hex digits; none for an empty or too long name.
std::optional<std::string> record_file_name(std::string_view name);
// The record name a record file's name was made from; none for a name `record_file_name`
// never makes.
std::optional<std::string> record_name_of(std::string_view file_name);

// What a file of a zone is, told by its name alone: a record file; a conflict copy that a
// file-sync service made of one ("preset-x.sync-conflict-20260101-101010-ABCDEFG.record",
// "preset-x (conflicted copy 2026-01-01 101010).record", "preset-x (Ann's conflicted copy
// 2026-01-01).record", "preset-x (SFConflict ann 2026-01-01-10-10-10).record"), with the
// name of the record file it copies; a half-written or working file of ours or of a sync
// service (a leading '.' or '~', ".tmp", ".part", ".partial", ".!sync", "~tmp" endings, our
// ".tmp-<pid>-<n>" temporaries), passed over quietly; or anything else.
struct ZoneFile {
    enum class Kind { record, conflictCopy, partial, other } kind = Kind::other;
    std::string record_file;  // a conflict copy's record file
};
ZoneFile zone_file(std::string_view file_name);

// The file's content: {"name", "type", "tag", and "body" (Base64) and "modified" when
// present}.
std::string record_file_text(const CloudRecord& record);
// The record a file holds; none when the text is not a record file of that form, or a
// record without a tag.
std::optional<CloudRecord> read_record_file(std::string_view text);

}  // namespace korvel::platform::records
