#pragma once
// The record, in the user's defaults, of how often and on which day each tip key was
// shown: the rule that retires tips and the pick of which fired tip may show. A ledger
// reads and writes the defaults on every call and keeps no copy; its day is fixed by the
// moment it was made. Main thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/store/tip_windows.h"
#include "app/support/defaults.h"

namespace korvel::app {

struct Tip;

class TipLedger {
public:
    TipLedger(Defaults& defaults, std::chrono::system_clock::time_point now);

    // The day of `now` in the local time zone, "2026-1-7" (no leading zeros).
    std::string today() const;
    std::int64_t count(const std::string& key) const;
    // One counted showing of `key`; `discovery` for a tip with a show limit.
    void shown(const std::string& key, bool discovery);
    // Whether the tip may no longer show under `key` (its id when none).
    bool isRetired(const Tip& tip, const std::optional<std::string>& key = std::nullopt) const;
    // Brings back the one-time tips.
    void reset();

    // The first of `fired` that may show given the keys counted in the open windows; none
    // when each is passed over. Without a ledger every tip may show.
    static std::optional<ShownTip> pick(const std::vector<ShownTip>& fired, const TipLedger* ledger,
                                        const std::set<std::string>& keeping);

private:
    std::map<std::string, std::int64_t> counts() const;
    std::map<std::string, std::string> days() const;

    Defaults& defaults_;
    std::chrono::system_clock::time_point now_;
};

}  // namespace korvel::app
