/*
 * Instantiates the status record's key-table coding, which the header declares extern.
 */
#include "app/wire/device_status.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<DeviceStatus>;

}  // namespace korvel::app::json
