#pragma once
// The engine's failure value: the step that failed and the status the audio server
// answered (-50 for a reply of the wrong size).

#include <cstdint>
#include <string>

#include "platform/audio/types.h"

namespace korvel::engine {

struct Error {
    const char* what = "";
    audio::Status status = 0;

    // "create process tap failed (status -50)"
    std::string text() const {
        return std::string(what) + " failed (status " + std::to_string(status) + ")";
    }
    friend bool operator==(const Error& a, const Error& b) {
        return std::string(a.what) == b.what && a.status == b.status;
    }
};

}  // namespace korvel::engine
