#pragma once
// Reads a request record declared with a key table ("base/json/keys.h") as the store's
// request bodies are read: an object only ("invalid type: array, expected struct
// AppVolumeRequest"), its members in any order, a member the table does not list
// refused ("unknown field `x`, expected one of `db`, `mute`"). Members that are not
// optional are required; a null or absent optional reads as none. Throws
// korvel::json::Error.

#include "base/json/member_reading.h"

namespace zov {

template <class T>
T read_request(const korvel::json::Value& value) {
    return korvel::json::read_object<T>(value);
}

}  // namespace zov
