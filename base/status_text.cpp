/*
 * Words for wait, signal and HTTP statuses; a child killed by a signal reads as `signal_text`
 * gives it.
 */
#include "base/status_text.h"

#include <sys/wait.h>

#include <cstring>
#include <string_view>

#include <boost/beast/http/status.hpp>

namespace korvel {

std::string wait_status_text(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return signal_text(WTERMSIG(status));
    // Neither an exit nor a death by signal, such as a stopped child: the raw number.
    return "wait status: " + std::to_string(status);
}

std::string signal_text(int signal) {
    // The name comes without its "SIG", and null for an unknown number.
    const char* name = ::sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

std::string http_status_text(long status) {
    namespace http = boost::beast::http;
    if (status == 0) return "no answer";
    std::string line = "HTTP " + std::to_string(status);
    // The range is checked before the cast to unsigned; a code Beast doesn't list, such as 299,
    // stays "HTTP 299".
    if (status > 0 && status <= 999 && http::int_to_status(static_cast<unsigned>(status)) != http::status::unknown) {
        line += ' ';
        line += std::string_view(http::obsolete_reason(static_cast<http::status>(status)));
    }
    return line;
}

}  // namespace korvel
