#include "zov/services/write_transaction.h"

namespace zov {

void tell_selection(Daemon& daemon) { daemon.tell_selection(); }

Routed Daemon::update(const Change& change) {
    Routed outcome = store.update(change);
    if (!refused(outcome) && change.tells_selection) tell_selection();
    return outcome;
}

}  // namespace zov
