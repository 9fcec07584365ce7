/*
 * Keeps the mailbox's counters in step with what the phone and the application are told. `issue`
 * opens a generation and clears what belonged to the last one. `state` builds the phone's document
 * and notices a change of availability as it does, so even a read can raise the revision.
 */
#include "zov/measure/mailbox.h"

#include "base/json.h"
#include "zov/http/reply_slots.h"

namespace zov::phone_measure {

namespace json = korvel::json;

namespace {

std::int64_t whole_seconds(Instant from, Instant to) {
    // Drops the fraction: 1.999 s counts as 1 and is still recent, 2.0 s is not.
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

Mailbox Mailbox::make(std::chrono::system_clock::time_point wall) {
    Mailbox box;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    // A negative count would wrap to a huge revision when cast.
    box.revision = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
    return box;
}

void Mailbox::issue(std::string action, std::optional<std::string> input_uid, bool confirmed, bool one_click,
                    std::uint64_t now_ns) {
    authorization.reset();
    ++revision;
    ++generation;
    report.generation = generation;
    // Lets the new generation's first report, numbered 1 or more, count as newer.
    report.sequence = 0;
    report.error.reset();
    pending = Command{generation,         std::move(action), std::move(input_uid), confirmed, one_click,
                      std::to_string(now_ns + kCommandNs)};
}

json::Value Mailbox::state(Instant now) {
    const bool now_available = last_poll && whole_seconds(*last_poll, now) < 2;
    if (now_available != available) {
        available = now_available;
        ++revision;
    }
    json::Value doc = report.to_json();
    // A sequence step alone does not raise the revision, so showing it would give one revision two
    // documents.
    doc.erase("sequence");
    doc["revision"] = revision;
    doc["available"] = now_available;
    json::sort_keys(doc);
    reply_revision(revision);
    return doc;
}

bool polled_recently(const std::optional<Instant>& last_poll, Instant now) {
    return last_poll && whole_seconds(*last_poll, now) <= 1;
}

}  // namespace zov::phone_measure
