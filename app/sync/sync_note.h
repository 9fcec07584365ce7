#pragma once
// A failure of the sync that repeats (a ledger that cannot be written, a folder that is
// away): logged as "korvel: <what>: <text>" only when its text changes, and once as
// "korvel: <what>: working again" after it recovers. Main thread only.

#include <functional>
#include <optional>
#include <string>

namespace korvel::app {

class SyncNote {
public:
    using Log = std::function<void(const std::string&)>;
    SyncNote(std::string what, Log log) : what_(std::move(what)), log_(std::move(log)) {}

    void failed(const std::string& text) {
        if (last_ == text) return;
        last_ = text;
        if (log_) log_("korvel: " + what_ + ": " + text);
    }
    void worked() {
        if (!last_) return;
        last_.reset();
        if (log_) log_("korvel: " + what_ + ": working again");
    }
    bool failing() const { return last_.has_value(); }

private:
    std::string what_;
    Log log_;
    std::optional<std::string> last_;
};

}  // namespace korvel::app
