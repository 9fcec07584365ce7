#pragma once
// The engine's failure value: the step that failed and the status the audio server
// answered (-50 for a reply of the wrong size).

#include <cstdint>
#include <string>

#include "platform/audio/status_words.h"
#include "platform/audio/types.h"

namespace korvel::engine {

struct Error {
    const char* what = "";
    audio::Status status = 0;

    // "destroy process tap failed: the audio server has no such object (any more) ('!obj')";
    // without a status (a step whose text says why), "<what> failed".
    std::string text() const {
        if (status == audio::status::ok) return std::string(what) + " failed";
        return std::string(what) + " failed: " + audio::status_words(status);
    }
    friend bool operator==(const Error& a, const Error& b) {
        return std::string(a.what) == b.what && a.status == b.status;
    }
};

}  // namespace korvel::engine
