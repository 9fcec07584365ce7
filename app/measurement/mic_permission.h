#pragma once
// Whether the application may use the microphone, and the request for it. A desktop
// session hands every program its audio sources, so the session's permission always
// allows; a stand-in may answer otherwise (in tests, say).

#include "app/runtime/task.h"

namespace korvel::app {

enum class MicAccess { notAsked, allowed, denied };

class MicPermission {
public:
    virtual ~MicPermission() = default;
    virtual MicAccess status() = 0;
    // Asks the user; true when the microphone may be used.
    virtual Task<bool> request() = 0;
};

class SessionMicPermission final : public MicPermission {
public:
    MicAccess status() override { return MicAccess::allowed; }
    Task<bool> request() override { co_return true; }
};

}  // namespace korvel::app
