#pragma once
// `RunningDeletions`: the preset deletions under way, by preset id: one per id, which later
// callers join. The deletions start and end them; the draft sync, the preset files, the
// editing and the auto presets only ask whether one runs. Main thread only.

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/task.h"
#include "app/wire/preset_export.h"

namespace korvel::app {

class RunningDeletions {
public:
    // One deletion: how it ended (`cleanup`, else `error`) once `ended`, and the callers
    // waiting for it meanwhile.
    struct Deletion {
        std::optional<DeleteCleanup> cleanup;
        std::exception_ptr error;
        bool ended = false;
        std::vector<Completion<DeleteCleanup>> waits;
    };

    bool empty() const { return running_.empty(); }
    bool contains(const std::string& id) const { return running_.contains(id); }
    // The deletion of `id` under way; none when none runs.
    std::shared_ptr<Deletion> find(const std::string& id) const;
    // A deletion of `id` begins; it ended.
    std::shared_ptr<Deletion> start(const std::string& id);
    void ended(const std::string& id) { running_.erase(id); }

private:
    std::map<std::string, std::shared_ptr<Deletion>> running_;
};

}  // namespace korvel::app
