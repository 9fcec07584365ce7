#pragma once
// The body of POST /audition: hear one frequency region of what plays, for a while.

#include <string>

#include "base/json_fwd.h"

namespace zov::measure {

struct Audition {
    double frequency = 0.0;  // centre of the region in Hz, 10 to 24,000
    double bandwidth = 0.0;  // width in octaves, 0.05 to 5
    std::string owner;       // who may end it

    // All three members required; members it does not list are ignored. Throws
    // korvel::json::Error naming the record "struct Audition".
    static Audition read(const korvel::json::Value& value);
};

// Whether the region lies in range, both ends included.
bool audible(const Audition& audition);

}  // namespace zov::measure
