#pragma once
// The daemon's run id: one for each start of the daemon, so a client sees a restart.

#include <mutex>
#include <string>

namespace zov::sweep_tune {

class RunId {
public:
    // Reads the wall clock and takes the hash's key from the kernel's generator; throws
    // when it gives none.
    RunId();
    RunId(const RunId&) = delete;
    RunId& operator=(const RunId&) = delete;
    ~RunId();

    // The id (`run_text` of the clock reading under the key), worked out when first
    // asked for: the hash comes from the crypto library, whose own start-up costs more
    // than the rest of a daemon's start with an empty store, and a start seldom needs
    // the id. The same text at every call. Any thread.
    const std::string& text() const;

private:
    unsigned __int128 clock_ns_ = 0;
    mutable unsigned char key_[16] = {};  // wiped once the id is worked out
    mutable std::once_flag worked_out_;
    mutable std::string text_;  // written once, under `worked_out_`
};

// The text of a new run id, as a start makes one.
std::string new_run();

}  // namespace zov::sweep_tune
