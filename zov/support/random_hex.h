#pragma once
// Random identifiers from the system's entropy source.

#include <cstddef>
#include <string>

namespace zov::remote {

// `n` random bytes as 2n lowercase hexadecimal characters. The bytes come from
// getentropy in chunks of at most 256 bytes; a failure throws std::runtime_error
// whose text is "getentropy: " followed by the system's error.
std::string random_hex(std::size_t n);

}  // namespace zov::remote
