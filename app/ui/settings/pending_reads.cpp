#include "app/ui/settings/pending_reads.h"

namespace korvel::app::settings {

// Takes the read off the table when it answers or its last copy goes; a table gone
// with its window is left alone.
struct PendingReads::Read::Held {
    std::weak_ptr<Table> table;
    int id = 0;
    void release() {
        if (auto reads = table.lock()) reads->erase(id);
    }
    ~Held() { release(); }
};

void PendingReads::Read::done() {
    if (held_) held_->release();
    held_.reset();
}

PendingReads::Read PendingReads::start(std::string what) {
    const int id = next_++;
    pending_->emplace(id, std::move(what));
    auto held = std::make_shared<Read::Held>();
    held->table = pending_;
    held->id = id;
    return Read(std::move(held));
}

std::vector<std::string> PendingReads::pending() const {
    std::vector<std::string> names;
    for (const auto& [id, what] : *pending_) names.push_back(what);
    return names;
}

}  // namespace korvel::app::settings
