#pragma once
// One record of the shared record folder as its readers and writers hold it: its name and
// type, its two fields (a body of bytes and the time it was last changed) and the change
// tag the folder gave its current version. The folder stands in for a cloud database
// between the user's machines: any file-sync service carries it.

#include <optional>
#include <string>

namespace korvel::platform::records {

struct CloudRecord {
    std::string name;
    std::string type;
    std::optional<std::string> body;      // bytes
    std::optional<double> modified;       // seconds since 2001-01-01 00:00:00 UTC
    std::optional<std::string> tag;       // the folder's change tag; none until saved
    bool operator==(const CloudRecord&) const = default;
};

}  // namespace korvel::platform::records
