#pragma once
// Settings without members, which only say that the daemon's plugin map lists a plugin:
// whatever value stands under its key reads as present, and it is written as {}.

#include "app/json/coding.h"

namespace korvel::app::wire {

using json::Value;

template <class T>
struct PresenceCoding {
    static T read(const Value&, const json::Path&) { return T{}; }
    static Value write(const T&, const json::Path&) { return Value::object(); }
};

}  // namespace korvel::app::wire
