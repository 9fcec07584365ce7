#!/usr/bin/env bash
# The include check of app/store/ on a copy of the tree: it passes on the tree as it is,
# and fails, naming the include, on a planted one that runs back up.
set -euo pipefail
source "$(dirname "$0")/../support/layer_check_cases.sh"
layer_cases "$1" app check-store-includes

case_ "the tree as it is" pass "" "" ""
case_ "a domain includes one that includes it" fail \
    "app/store/domains/preset_following includes app/store/domains/presets_domain, which includes it back" \
    app/store/domains/preset_following.h '#include "app/store/domains/presets_domain.h"'
case_ "a source includes the view that implements it" fail "which includes it back" \
    app/store/sources/presets_source.h '#include "app/store/store_presets_view.h"'
case_ "an include down the layers" pass "" app/store/domains/preset_following.h '#include "app/store/store_shared.h"'
exit $failed
