#pragma once
// The shortest decimal text that reads back as the same double, as log lines show
// numbers ("6", "5.5", "-12.5", "1e+20"). Any thread.

#include <string>

namespace zov {

std::string shortest_text(double value);

}  // namespace zov
