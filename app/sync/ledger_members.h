#pragma once
// The members of the preset ledger file, one by one, as the file holds them: for the
// journal beside the file, whose lines carry only the members that changed.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/sync/preset_ledger.h"
#include "base/json_fwd.h"

namespace korvel::app {

korvel::json::Value ledgerEntryValue(const SyncLedger::Entry& entry);
SyncLedger::Entry readLedgerEntry(const korvel::json::Value& value);
korvel::json::Value ledgerWaitingValue(const std::vector<SyncLedger::Pending>& waiting);
std::optional<std::vector<SyncLedger::Pending>> readLedgerWaiting(const korvel::json::Value& value);
korvel::json::Value ledgerDeletedValue(const std::map<std::string, double>& deleted);
std::optional<std::map<std::string, double>> readLedgerDeleted(const korvel::json::Value& value);
// The engine's records, each a text; in a journal line a null text is one dropped.
korvel::json::Value ledgerRecordsValue(const TouchedMap<std::string>& records);
std::map<std::string, std::optional<std::string>> readLedgerRecords(const korvel::json::Value& value);

}  // namespace korvel::app
