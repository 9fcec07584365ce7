/*
 * Passes the store's log calls straight on to `zov::log`.
 */
#include "zov/store/log.h"

#include "zov/support/log.h"

namespace zov {

std::string log_stamp() { return log::stamp(); }

void log_line(std::string_view line) { log::plain(line); }

}  // namespace zov
