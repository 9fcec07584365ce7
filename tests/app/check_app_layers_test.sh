#!/usr/bin/env bash
# The layer check of app/ on a copy of the tree: it passes on the tree as it is, and fails,
# naming the include, on each planted fault.
set -euo pipefail
source "$(dirname "$0")/../support/layer_check_cases.sh"
layer_cases "$1" app check-app-layers

case_ "the tree as it is" pass "" "" ""
case_ "json includes the store" fail "app/json/coding.h includes app/store/eq_store.h: json may not include store" \
    app/json/coding.h '#include "app/store/eq_store.h"'
case_ "the store includes a window" fail "store may not include ui/panel" \
    app/store/eq_store_core.cpp '#include "app/ui/panel/menu_bar_panel.h"'
case_ "what windows share includes a window" fail "ui/windowing may not include ui/legal" \
    app/ui/windowing/app_windows.h '#include "app/ui/legal/legal_windows.h"'
case_ "a window includes the composition root" fail "ui/settings may not include desktop" \
    app/ui/settings/export_diagnostics.cpp '#include "app/desktop/app_delegate.h"'
case_ "a folder without a place" fail "app/gadgets has no place" app/gadgets/gadget.h '#pragma once'
case_ "a window without a place" fail "app/ui/gadget has no place" app/ui/gadget/gadget.h '#pragma once'
case_ "a window includes the store's header" fail "a window includes the store's header" \
    app/ui/panel/menu_bar_panel.cpp '#include "app/store/eq_store.h"'
case_ "the composition root includes a window" pass "" \
    app/desktop/app_delegate.cpp '#include "app/ui/legal/legal_windows.h"'
case_ "two domains hold each other" fail "PluginsDomain and RemoteDomain hold each other" \
    app/store/domains/remote_domain.h '    PluginsDomain& plugins;'
case_ "a domain holds itself" pass "" app/store/domains/remote_domain.h '    RemoteDomain* next;'
exit $failed
