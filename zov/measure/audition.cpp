/*
 * Reads the request with unlisted members allowed, and leaves the range check to a separate call
 * of `audible`.
 */
#include "zov/measure/audition.h"

#include "zov/measure/record_reading.h"

namespace zov::measure {

Audition read_audition(const korvel::json::Value& value) { return read_record<Audition>(value, false); }

bool audible(const Audition& a) {
    // A NaN fails these comparisons and so counts as out of range.
    return a.frequency >= 10.0 && a.frequency <= 24000.0 && a.bandwidth >= 0.05 && a.bandwidth <= 5.0;
}

}  // namespace zov::measure
