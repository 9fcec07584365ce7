#pragma once

namespace korvel::eq {

// The DSP core's version, for diagnostics.
const char* version() noexcept;

}  // namespace korvel::eq
