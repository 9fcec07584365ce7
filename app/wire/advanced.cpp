/*
 * Instantiates the JSON coding that the header's extern declarations refer to.
 */
#include "app/wire/advanced.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<Advanced>;
template struct RecordCoding<VolumeModeRequest>;

}  // namespace korvel::app::json
