/*
 * Gathers the plugin problems held in PluginErrors into one text per plugin id, and folds a
 * refresh's status replies into that record. merge_status() fills the faults and left_out maps,
 * which json() later joins with the other sources. Nothing here takes a lock, so the caller's lock
 * has to span each whole call.
 */
#include "zov/plugins/errors.h"

#include <string_view>

#include "zov/store/log.h"

namespace zov {

namespace {

// The first text for an id is stored as it is and later ones are appended, so the order of the
// calls in json() fixes the order within a joined text.
void add(std::map<std::string, std::string>& texts, const std::string& id, std::string_view text) {
    auto [it, inserted] = texts.try_emplace(id, text);
    if (!inserted) {
        it->second += "; ";
        it->second += text;
    }
}

// The result points into `status`, so it holds only while that value lives unchanged.
const std::string* text_member(const korvel::json::Value& status, std::string_view key) {
    if (!status.is_object()) return nullptr;
    const korvel::json::Value* member = korvel::json::find(status, key);
    if (member == nullptr || !member->is_string()) return nullptr;
    return member->get_ptr<const std::string*>();
}

}  // namespace

korvel::json::Value PluginErrors::json() const {
    std::map<std::string, std::string> texts;
    for (const auto& [id, text] : refused) add(texts, id, text);
    for (const auto& [id, text] : faults) add(texts, id, text);
    if (limiter_note) add(texts, "limiter", *limiter_note);
    for (const std::string& id : incomplete) add(texts, id, kIncompleteText);
    for (const auto& [id, text] : left_out) add(texts, id, "it panicked, so it's left out until Try again: " + text);
    korvel::json::Value out = korvel::json::Value::object();
    for (auto& [id, text] : texts) out[id] = std::move(text);
    return out;
}

std::optional<std::string> limiter_note(bool enabled, bool builds, bool bypassed) {
    if (!enabled || builds) return std::nullopt;
    return std::string(bypassed ? kLimiterBypassedNote : kLimiterUnbuiltNote);
}

Merged merge_status(PluginErrors& errors, const std::vector<StatusReply>& replies) {
    std::map<std::string, std::string> faults;
    for (const StatusReply& reply : replies) {
        if (const std::string* fault = text_member(reply.status, "fault")) faults[reply.id] = *fault;
    }
    Merged merged;
    for (const StatusReply& reply : replies) {
        const std::string* panic = text_member(reply.status, "panicked");
        // An id already left out is skipped: a panic repeated at every refresh is logged once, and
        // of two panicking replies for one id the first gives the text.
        if (panic == nullptr || errors.left_out.count(reply.id) != 0) continue;
        log_line(log_stamp() + " zov: plugin " + reply.id + " panicked: left out until Try again: " + *panic);
        errors.left_out.emplace(reply.id, *panic);
        merged.new_panic = true;
    }
    for (const StatusReply& reply : replies) {
        const std::string* preparation = text_member(reply.status, "stage_preparation");
        if (preparation == nullptr) continue;
        if (*preparation == "ready") merged.prepared.push_back(reply.id);
        if (*preparation == "running") merged.preparing.push_back(reply.id);
    }
    // Needs the old map, so it comes before the move that replaces it.
    merged.changed = merged.new_panic || faults != errors.faults;
    errors.faults = std::move(faults);
    return merged;
}

}  // namespace zov
