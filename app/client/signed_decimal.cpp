/*
 * Reads a signed decimal by passing the text to the 64-bit parser.
 */
#include "app/client/signed_decimal.h"

#include "base/decimal_text.h"

namespace korvel::app {

std::optional<std::int64_t> signedDecimal(std::string_view text) { return decimal_number<std::int64_t>(text); }

}  // namespace korvel::app
