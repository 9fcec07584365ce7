/*
 * Instantiates here the four record codings that the header declares as extern templates.
 */
#include "app/store/response_curves.h"

#include "app/json/coding.h"

namespace korvel::app::json {

template struct RecordCoding<PluginCurve>;
template struct RecordCoding<ResponsePreview>;
template struct RecordCoding<ResponseCorrection>;
template struct RecordCoding<ResponseCurve>;

}  // namespace korvel::app::json
