#pragma once
// Whether an address's host is this machine's loopback ("localhost", 127.0.0.0/8, ::1):
// the one place where a service may be reached over plain http (tests run theirs there).

#include <QString>

namespace korvel::app {

bool isLoopbackHost(const QString& host);

}  // namespace korvel::app
