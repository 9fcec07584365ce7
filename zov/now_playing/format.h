#pragma once
// Reading the system audio log: which process logged a source format, and which
// format. The log tool streams the audio services' messages that name the formats in
// use; each line is read here into a process id, a sample rate and a bit depth, with
// plain substring searches.
//
// On Linux no tool logs these messages and no process runs from an application
// bundle: no log tool is run; the formats come from the streams players open on the
// audio server instead, each program told apart by its executable. The reading is
// kept whole for a log tool that does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::now_playing::format {

// The log tool's program and arguments; none on Linux, where no tool logs the formats.
std::vector<std::string> log_command();

struct LineFormat {
    std::int32_t pid = 0;
    std::optional<std::uint32_t> bit_depth;
    std::uint32_t sample_rate = 0;  // Hz

    bool operator==(const LineFormat&) const = default;
};

// The process and source format of one log line; none for a line of another shape,
// a compressed source, or anything that does not read.
std::optional<LineFormat> parse(std::string_view line);
// The rate before the first " Hz" and the codec word after it.
std::optional<std::pair<std::uint32_t, std::string>> rate_and_codec(std::string_view text);
// The source's bit depth and rate of a converter's "..., from <source> to <dest>",
// when the conversion is of an integer source, or of a float one that changes rate.
std::optional<std::pair<std::optional<std::uint32_t>, std::uint32_t>> converted(std::string_view text);

// The application bundle a process runs from: its executable's path up to and
// including the first ".app/", or none. Any thread.
std::optional<std::string> bundle_of(std::int32_t pid);
// What a process runs from, as the formats tell applications apart: its bundle, else
// (every program on Linux) its executable's path. None when the process is gone.
std::optional<std::string> program_of(std::int32_t pid);
// The display name of a bundle: its last component without ".app".
std::optional<std::string> app_name(std::string_view bundle);

// Numbers as the log writes them: an optional "+" (or "-" for signed), ASCII digits,
// nothing else, within range.
std::optional<std::uint32_t> read_u32(std::string_view text);
std::optional<std::int32_t> read_i32(std::string_view text);

// An optional number in the log's form: "Some(24)" or "None".
std::string optional_text(const std::optional<std::uint32_t>& value);

}  // namespace zov::now_playing::format
