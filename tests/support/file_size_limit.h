#pragma once
// A bound on how large this process may make a file while this lives (RLIMIT_FSIZE):
// a write past it fails with "File too large" as a full disk fails a write, after the
// bytes below it were written. The signal the bound raises is ignored meanwhile.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

#include <gtest/gtest.h>

namespace korvel::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &was_);
        old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = was_;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ADD_FAILURE() << "cannot bound the size of files";
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &was_);
        ::signal(SIGXFSZ, old_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit was_{};
    sighandler_t old_signal_ = SIG_DFL;
};

}  // namespace korvel::testing
