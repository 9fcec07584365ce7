#pragma once
// Turning a plugin table into a plugin object: from a library file (`open`, with its
// checks) or from a table in the daemon's own data (`builtin`). Tables of ABI 1 and 2
// are completed to the ABI 3 form here, so everything after loading sees one form.
//
// Libraries are never unloaded: stages built from them may still be playing, and a
// library refused after it loaded stays loaded too. Control threads only.

#include <memory>
#include <string>
#include <string_view>

#include "korvel-host/plugin.h"

namespace korvel_host {

// Loads the library at `path` and checks that it is a plugin with the expected id.
// The file is opened once; when `sha256` is not empty the bytes read through that
// descriptor must have that digest, and the loader maps that same open file, so the
// file cannot be swapped between the check and the load. `version` is only stored.
Result<std::shared_ptr<Plugin>> open(const std::string& path, const std::string& id, const std::string& version,
                                     const std::string& sha256);

// A plugin object over a built-in ABI 3 table; any other ABI is a programming error.
std::shared_ptr<Plugin> builtin(const Api& api);

// New ABI 3-sized tables holding an older table's words and the host's fill-ins. They
// keep the library's abi number and are never freed.
const Api& upgrade(const Api& v1);
const Api& upgrade_v2(const Api& v2);

// The fill-ins: no bands, and a history the stage does not report.
korvel_stage* no_bands(korvel_instance*, const std::uint8_t*, std::uint64_t, std::uint32_t, double) noexcept;
std::uint64_t unknown_history(korvel_stage*) noexcept;

namespace detail {
// The refusal for a loader error text: the processor sentence for an architecture
// mismatch, else the text itself.
std::string loader_refusal(std::string_view loader_text);
// A text in double quotes with `"`, `\` and control characters escaped.
std::string quoted(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
}  // namespace detail

}  // namespace korvel_host
