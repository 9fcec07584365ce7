#include "app/store/domains/running_deletions.h"

namespace korvel::app {

std::shared_ptr<RunningDeletions::Deletion> RunningDeletions::find(const std::string& id) const {
    auto at = running_.find(id);
    return at == running_.end() ? nullptr : at->second;
}

std::shared_ptr<RunningDeletions::Deletion> RunningDeletions::start(const std::string& id) {
    auto run = std::make_shared<Deletion>();
    running_[id] = run;
    return run;
}

}  // namespace korvel::app
