#!/usr/bin/env bash
# The layer check of zov/ on a copy of the tree: it passes on the tree as it is, and fails,
# naming the include, on each planted fault.
set -euo pipefail
source "$(dirname "$0")/../support/layer_check_cases.sh"
layer_cases "$1" zov check-zov-layers

case_ "the tree as it is" pass "" "" ""
case_ "support includes a service" fail "zov/support/log.h includes zov/services/daemon.h: support may not include services" \
    zov/support/log.h '#include "zov/services/daemon.h"'
case_ "the certificates include the routes" fail "https may not include routes" \
    zov/https/dns.cpp '#include "zov/routes/table.h"'
case_ "the store includes the engine" fail "store may not include engine" \
    zov/store/store.cpp '#include "zov/engine/status.h"'
case_ "the store includes the remote service" fail "store may not include services" \
    zov/store/store.cpp '#include "zov/services/remote/remote.h"'
case_ "the remote's listener includes Sweep Tune" fail "remote may not include sweep_tune" \
    zov/remote/listener.cpp '#include "zov/sweep_tune/rules.h"'
case_ "the play queue includes the playback service" fail "playback may not include services" \
    zov/playback/queue/queue.cpp '#include "zov/services/playback_service.h"'
case_ "the rates include the remote service" fail "rates may not include services" \
    zov/rates/resume.cpp '#include "zov/services/remote/remote.h"'
case_ "the remote service includes the routes" fail "services may not include routes" \
    zov/services/remote/dispatch.cpp '#include "zov/routes/page.h"'
case_ "a folder without a place" fail "zov/gadgets has no place" zov/gadgets/gadget.h '#pragma once'
case_ "the entry includes the routes" pass "" zov/main.cpp '#include "zov/routes/table.h"'
case_ "the playback service includes the play queue" pass "" \
    zov/services/playback_feeding.cpp '#include "zov/playback/queue/queue.h"'
exit $failed
