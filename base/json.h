#pragma once
// The JSON reader and writer every part of the system uses, with the whole of the
// library for code that builds, reads or walks values. Headers that only name the
// types include "base/json_fwd.h" (see there for the rules the values keep).

#include <nlohmann/json.hpp>

#include "base/json_fwd.h"
