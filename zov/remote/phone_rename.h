#pragma once
// The body of POST /remote/phones/<id>, which renames a paired phone.

#include <string>
#include <string_view>

namespace zov {

// The new name: {"name": "..."} or ["..."]. Throws json::Error with the reader's
// sentence.
std::string read_rename_body(std::string_view bytes);

}  // namespace zov
