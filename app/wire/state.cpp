/*
 * Instantiates the JSON coding of the state snapshot, `Recovered` and `Audition`.
 */
#include "app/wire/state.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<Recovered>;
template struct RecordCoding<Audition>;
template struct RecordCoding<EQState>;

}  // namespace korvel::app::json
