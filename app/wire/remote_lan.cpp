/*
 * Turns the saved interface and the listed ones into picker rows, and instantiates their JSON
 * coding.
 */
#include "app/wire/remote_lan.h"

#include <algorithm>

#include "app/json/coding.h"

namespace korvel::app {

std::vector<RemoteLan::Choice> RemoteLan::choices() const {
    std::vector<Choice> rows{{std::nullopt, "Automatic"}};
    for (const Interface& i : interfaces) rows.push_back({i.name, i.name + " (" + i.address + ")"});
    // Without this row a saved interface that is gone would have no entry to show as chosen; one
    // still listed gets no second row.
    if (interface && std::none_of(interfaces.begin(), interfaces.end(),
                                  [&](const Interface& i) { return i.name == *interface; }))
        rows.push_back({*interface, *interface + " (not connected)"});
    return rows;
}

}  // namespace korvel::app

namespace korvel::app::json {

template struct RecordCoding<RemoteLan::Interface>;
template struct RecordCoding<RemoteLan>;

}  // namespace korvel::app::json
