/*
 * Instantiates the key-table coding of both clipping records, which the header declares extern.
 */
#include "app/wire/clipping.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<BoostRegion>;
template struct RecordCoding<Clipping>;

}  // namespace korvel::app::json
