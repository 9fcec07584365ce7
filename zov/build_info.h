#pragma once

namespace zov {

// The build id that `korveld --build` prints and GET /state reports.
const char* build_id() noexcept;

}  // namespace zov
