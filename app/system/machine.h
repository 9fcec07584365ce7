#pragma once
// Facts about this computer that diagnostics and usage reports name: the system's
// version and the machine's model. Never a user's or a machine's name.

#include <string>

namespace korvel::app {

// The kernel's name and release ("Linux 6.1.0-18-amd64"), or "unknown".
std::string systemVersion();
// The release as three numbers joined by "." ("6.1.0"); "0.0.0" when unknown.
std::string systemVersionNumbers();
// The board's product name as the firmware gives it, or "unknown".
std::string machineModel();

}  // namespace korvel::app
