#pragma once
// Numbers read by simdjson's On-Demand front end as the nearest double to the figure
// written, to the bit, as the C library and the event reader round it. The parser's own
// `get_double` is that for a figure of up to 19 digits; past that, and through
// `get_number` from 19 digits on, the library as packaged gives other values now and
// then (a wrong double, or none set at all), so a longer figure is read again from its
// text.

#include <simdjson.h>

namespace korvel::json {

// The number `value` read to its end as the nearest double; false where it is no
// number, or one out of a double's range.
bool read_double(simdjson::ondemand::value& value, double& out);

}  // namespace korvel::json
