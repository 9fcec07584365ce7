#pragma once
// Statuses as log lines and sentences say them: in words, with the number beside them
// where the words come from someone else's table.

#include <string>

namespace korvel {

// How a wait status reads: "exit status: 3", "signal: 9 (SIGKILL)".
std::string wait_status_text(int status);

// A signal by its number and name: "signal: 9 (SIGKILL)"; an unknown one by its number.
std::string signal_text(int signal);

// An HTTP status with its reason phrase: "HTTP 404 Not Found"; one without a known phrase
// as "HTTP 418"; none (0) as "no answer".
std::string http_status_text(long status);

}  // namespace korvel
