#pragma once
// The body of POST /audition: hear one frequency region of what plays, for a while.

#include "base/json_fwd.h"
#include "base/measure/audition.h"

namespace zov::measure {

// The region in Hz and octaves, and who may end it.
using Audition = korvel::measure::Audition;

// All three members required; members it does not list are ignored. Throws
// korvel::json::Error naming the record "struct Audition".
Audition read_audition(const korvel::json::Value& value);

// Whether the region lies in range (centre 10 to 24,000 Hz, width 0.05 to 5 octaves),
// both ends included.
bool audible(const Audition& audition);

}  // namespace zov::measure
