#include "zov/sweep_tune/run_id.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "zov/sweep_tune/rules.h"

namespace zov::sweep_tune {

RunId::RunId() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    clock_ns_ = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
    // The kernel's generator: the key is all a run id needs of randomness, and taking it
    // from the library's own generator made every start seed that first.
    ssize_t got = -1;
    do {
        got = ::getrandom(key_, sizeof key_, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof key_)) throw std::runtime_error("no random key for the run id");
}

RunId::~RunId() { OPENSSL_cleanse(key_, sizeof key_); }

const std::string& RunId::text() const {
    std::call_once(worked_out_, [this] {
        text_ = run_text(clock_ns_, key_);
        OPENSSL_cleanse(key_, sizeof key_);
    });
    return text_;
}

std::string new_run() { return RunId().text(); }

}  // namespace zov::sweep_tune
