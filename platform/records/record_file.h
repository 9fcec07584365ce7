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

// The file's content: {"name", "type", "tag", and "body" (Base64) and "modified" when
// present}.
std::string record_file_text(const CloudRecord& record);
// The record a file holds; none when the text is not a record file of that form, or a
// record without a tag.
std::optional<CloudRecord> read_record_file(std::string_view text);

}  // namespace korvel::platform::records
