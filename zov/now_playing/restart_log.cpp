#include "zov/now_playing/restart_log.h"

#include <utility>

namespace zov::now_playing {

RestartLog::RestartLog(std::string label, Log log) : label_(std::move(label)), log_(std::move(log)) {}

void RestartLog::started() {
    answered_ = false;
    held_.clear();
}

void RestartLog::error_line(const std::string& line) {
    if (answered_) {
        log_(line);
    } else if (held_.size() < kHeldLines) {
        held_.push_back(line);
    }
}

void RestartLog::answered() {
    if (answered_) return;
    answered_ = true;
    if (failures_ > 0) log_("zov: " + label_ + " runs again after " + std::to_string(failures_) + " failed starts");
    failures_ = 0;
    last_failure_.reset();
    for (const std::string& line : held_) log_(line);
    held_.clear();
}

void RestartLog::ended(const std::string& last) {
    held_.push_back(last);
    if (answered_) {
        for (const std::string& line : held_) log_(line);
        held_.clear();
        return;
    }
    ++failures_;
    if (last_failure_ == held_) return;
    for (const std::string& line : held_) log_(line);
    if (!last_failure_)
        log_("zov: " + label_ + " is started again after 1, 2, 4 ... 60 s; the same failure is not logged again");
    last_failure_ = std::move(held_);
    held_.clear();
}

}  // namespace zov::now_playing
