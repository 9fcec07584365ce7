#pragma once

namespace zov {

// The build id that `korveld --build` prints and GET /state reports.
const char* build_id() noexcept;

}  // namespace zov

// "korvel-build-id:[<build id>]", kept in the executable so that the build of a
// korveld file can be read from the file itself.
extern "C" const char BUILD_MARKER[];
