#pragma once
// Settings without members, which only say that the daemon's plugin map lists a plugin:
// whatever value stands under its key reads as present, and it is written as {}.

#include "app/json/keys.h"

namespace korvel::app::wire {

using json::Value;

template <class T>
struct PresenceCoding {
    static T read(const Value&, const json::Path&) { return T{}; }
    // The value type is a parameter so that the body is compiled only where the coding
    // runs, with the whole JSON library in view ("app/json/coding.h").
    template <class V = Value>
    static V write(const T&, const json::Path&) {
        return V::object();
    }
};

}  // namespace korvel::app::wire
